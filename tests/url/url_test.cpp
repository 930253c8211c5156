/*
 * Checks parse_url's error texts and the host kinds it tells apart, with how each serialises. Also
 * covers the components filled for an origin and for a tavrik-sign launch URL, replacement of
 * bytes that are not UTF-8, direct edits of the path, and the default ports of special schemes.
 */
#include "core/url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrik_sign_core::url {
namespace {

struct ErrorCase {
    const char* input;
    const char* message;
};

TEST(ParseUrl, FailuresCarryTheTextsTheAgentShows) {
    // An empty host fails even with a user or a port. A port above 65535 or with a non-digit
    // fails. A host ending in a number is read as IPv4, so "example.09" fails. "%25" decodes to
    // "%", a forbidden domain character. Under a non-special scheme "<" is refused in the host.
    const ErrorCase cases[] = {
        {"http://", "empty host"},
        {"https://user@/path", "empty host"},
        {"https://:443/", "empty host"},
        {"http://%ff/", "invalid international domain name"},
        {"http://a\xE2\x80\x8D"
         "b.com/",
         "invalid international domain name"},
        {"https://example.com:65536/", "invalid port number"},
        {"https://example.com:44a/", "invalid port number"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"http://example.09/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1::2::3]/", "invalid IPv6 address"},
        {"http://exa mple.com/", "invalid domain character"},
        {"http://exa%25mple.com/", "invalid domain character"},
        {"tavrik-sign://a<b/", "invalid domain character"},
        {"sign?origin=x", "relative URL without a base"},
        {"//example.com", "relative URL without a base"},
    };
    for (const auto& [input, message] : cases) {
        auto parsed = parse_url(input);
        // The streamed href is built only when the ASSERT fails, that is when parsed holds a URL.
        ASSERT_FALSE(parsed) << input << " parsed as " << parsed->href();
        EXPECT_EQ(parsed.error().message(), message) << input;
    }
}

TEST(ParseUrl, RelativeInputAgainstAnOpaqueBase) {
    // mailto is not special and has no "//", so its path is opaque and cannot resolve relative
    // input.
    auto base = parse_url("mailto:someone");
    ASSERT_TRUE(base);
    auto parsed = parse_url("other", *base);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "relative URL with a cannot-be-a-base base");
}

struct HostCase {
    const char* input;
    HostKind kind;
    const char* host;
    const char* href;
};

TEST(ParseUrl, HostKindsAndTheirSerialisation) {
    // The scheme and domain are lowercased and port 443 is dropped for https. A non-ASCII domain
    // becomes its "xn--" form. IPv4 parts may be octal or hex, and in "127.1" the last part fills
    // the remaining bytes. The longest IPv6 zero run is written as "::", and an embedded IPv4 tail
    // is shown as hex. A non-special scheme keeps its host's case, "///" gives an empty host, and
    // no "//" gives none.
    const HostCase cases[] = {
        {"HTTPS://Assinar.EXAMPLE.com:443/", HostKind::domain, "assinar.example.com",
         "https://assinar.example.com/"},
        {"http://b\xC3\xBC"
         "cher.example/",
         HostKind::domain, "xn--bcher-kva.example", "http://xn--bcher-kva.example/"},
        {"http://0300.0xa8.1.1/", HostKind::ipv4, "192.168.1.1", "http://192.168.1.1/"},
        {"http://127.1/", HostKind::ipv4, "127.0.0.1", "http://127.0.0.1/"},
        {"http://[0:0::1]:3000", HostKind::ipv6, "[::1]", "http://[::1]:3000/"},
        {"http://[1:0:0:2:0:0:0:3]/", HostKind::ipv6, "[1:0:0:2::3]", "http://[1:0:0:2::3]/"},
        {"http://[::ffff:1.2.3.4]/", HostKind::ipv6, "[::ffff:102:304]",
         "http://[::ffff:102:304]/"},
        {"tavrik-sign://SIGN/x?origin=1", HostKind::opaque, "SIGN",
         "tavrik-sign://SIGN/x?origin=1"},
        {"tavrik-sign:///sign", HostKind::empty, "", "tavrik-sign:///sign"},
        {"tavrik-sign:sign?request=t", HostKind::none, "", "tavrik-sign:sign?request=t"},
    };
    for (const auto& [input, kind, host, href] : cases) {
        auto parsed = parse_url(input);
        ASSERT_TRUE(parsed) << input << ": " << parsed.error().message();
        EXPECT_EQ(parsed->host.kind, kind) << input;
        EXPECT_EQ(parsed->host_text(), host) << input;
        EXPECT_EQ(parsed->href(), href) << input;
        // What the parser writes reads back as the same URL.
        EXPECT_EQ(parse_url(parsed->href()), parsed) << input;
    }
}

TEST(ParseUrl, ComponentsOfAnOriginAndALaunchUrl) {
    // "?#" leaves a query and a fragment that are present but empty, unlike absent ones, and an
    // empty path reads as "/".
    auto origin = parse_url("https://user:pw@example.com:8443?#");
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->scheme, "https");
    EXPECT_EQ(origin->username, "user");
    EXPECT_EQ(origin->password, "pw");
    EXPECT_EQ(origin->port, 8443);
    EXPECT_EQ(origin->pathname(), "/");
    EXPECT_EQ(origin->query, "");
    EXPECT_EQ(origin->fragment, "");
    EXPECT_EQ(origin->origin(), "https://example.com:8443");

    // The scheme is lowercased. A space in the query becomes %20 while existing escapes are kept,
    // and a URL with an opaque path has the origin "null".
    auto launch = parse_url("Tavrik-Sign:sign?origin=https%3A%2F%2Fa&request=x y");
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->scheme, "tavrik-sign");
    EXPECT_TRUE(launch->opaque_path);
    EXPECT_EQ(launch->pathname(), "sign");
    EXPECT_EQ(launch->query, "origin=https%3A%2F%2Fa&request=x%20y");
    EXPECT_EQ(launch->origin(), "null");
}

TEST(ParseUrl, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // Each invalid byte, whether in the path or in the query, becomes U+FFFD, written as its three
    // percent-encoded UTF-8 bytes.
    auto parsed = parse_url("tavrik-sign:sign\xFF?q=\xC3");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->href(), "tavrik-sign:sign%EF%BF%BD?q=%EF%BF%BD");
}

TEST(Url, ReplacingThePathOfAParsedOrigin) {
    auto url = parse_url("https://example.com:8443");
    ASSERT_TRUE(url);
    // Segments set directly are not encoded again; href joins them with "/" after the port.
    url->path = {"api", "requests", "tok%3Den"};
    EXPECT_EQ(url->href(), "https://example.com:8443/api/requests/tok%3Den");
}

TEST(Url, DefaultPortsOfSpecialSchemes) {
    EXPECT_EQ(default_port("http"), 80);
    EXPECT_EQ(default_port("ws"), 80);
    EXPECT_EQ(default_port("https"), 443);
    EXPECT_EQ(default_port("wss"), 443);
    EXPECT_EQ(default_port("ftp"), 21);
    // file is special yet has no default port, and tavrik-sign is neither special nor has one.
    EXPECT_EQ(default_port("file"), std::nullopt);
    EXPECT_EQ(default_port("tavrik-sign"), std::nullopt);
    EXPECT_TRUE(is_special_scheme("file"));
    EXPECT_FALSE(is_special_scheme("tavrik-sign"));
}

}  // namespace
}  // namespace tavrik_sign_core::url
