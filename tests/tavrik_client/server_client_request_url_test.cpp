/*
 * Checks how a ServerClient from client_for builds its request URL. The token is percent-encoded
 * as one path segment under /api/signing-agent/requests, and the origin's scheme, host and port
 * are kept. endpoint_url appends a further segment without changing that URL. The User-Agent text
 * and the default ClientSettings are also pinned.
 */
#include <gtest/gtest.h>

#include "core/platform/env.hpp"
#include "tests/tavrik_client/client_harness.hpp"

namespace tavrik_sign_core::tavrik_client {
namespace {

using testing::client_for;

TEST(RequestUrl, EncodesTheTokenAndKeepsTheOrigin) {
    struct Case {
        const char* origin;
        const char* token;
        const char* href;
    };
    // "=" becomes %3D while "-", "." and "_" stay as they are, and a non-default port such as 8443
    // or 8080 stays in the href.
    const Case cases[] = {
        {"https://assinar.example",
         "abc=", "https://assinar.example/api/signing-agent/requests/abc%3D"},
        {"https://assinar.example:8443", "Tok-1.x_Z",
         "https://assinar.example:8443/api/signing-agent/requests/Tok-1.x_Z"},
        {"http://127.0.0.1:8080",
         "a==", "http://127.0.0.1:8080/api/signing-agent/requests/a%3D%3D"},
        {"http://localhost:3000", "t", "http://localhost:3000/api/signing-agent/requests/t"},
    };
    for (const auto& c : cases) {
        ServerClient client = client_for(c.origin, c.token);
        // The streamed origin and token name the case that failed.
        EXPECT_EQ(client.base_url.href(), c.href) << c.origin << " " << c.token;
        EXPECT_FALSE(client.base_url.query.has_value());
        // The transport takes its scheme from the request URL, so both http and https origins are
        // covered.
        EXPECT_EQ(client.http.scheme, client.base_url.scheme);
    }
}

TEST(RequestUrl, EndpointsAppendTheirSegmentAndLeaveTheRequestUrlAlone) {
    ServerClient client = client_for("https://assinar.example:8443", "abc=");
    const std::string base = client.base_url.href();
    EXPECT_EQ(endpoint_url(client.base_url, "certificate").href(), base + "/certificate");
    // The slash-joined encoded token ("abc%3D") shows the appended segment lands after it.
    EXPECT_EQ(endpoint_url(client.base_url, "cancel").pathname(),
              "/api/signing-agent/requests/abc%3D/cancel");
    // An empty segment gives back the base href, with no trailing slash.
    EXPECT_EQ(endpoint_url(client.base_url, "").href(), base);
    // endpoint_url works on its own result, so base_url is unchanged after three calls.
    EXPECT_EQ(client.base_url.href(), base);
}

TEST(RequestUrl, UserAgentNamesTheVersionAndPlatform) {
    EXPECT_EQ(user_agent(), "Tavrik-Signing-Agent/0.1.3 (" + std::string(platform::os_word()) +
                                "; " + std::string(platform::arch_word()) + ")");
    EXPECT_EQ(client_for("https://a.example", "t").http.user_agent, user_agent());
}

TEST(RequestUrl, UsersGetTheStandardTimeOutsAndTheSystemStore) {
    ClientSettings settings;
    EXPECT_EQ(settings.connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(settings.total_timeout, std::chrono::seconds(120));
    EXPECT_FALSE(settings.extra_ca_file.has_value());
}

}  // namespace
}  // namespace tavrik_sign_core::tavrik_client
