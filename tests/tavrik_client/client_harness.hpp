#pragma once

// Runs client requests against a fake signing service on loopback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/protocol/records.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tavrik_client/request.hpp"
#include "core/url/url.hpp"
#include "tools/fake_service/fake_service.hpp"

namespace tavrik_sign_core::testing {

inline protocol::LaunchRequest launch_for(const std::string& origin, std::string token) {
    return protocol::LaunchRequest{url::parse_url(origin).value(), std::move(token)};
}

inline tavrik_client::ServerClient client_for(const std::string& origin, std::string token,
                                              tavrik_client::ClientSettings settings = {}) {
    return tavrik_client::new_server_client(launch_for(origin, std::move(token)),
                                            std::move(settings))
        .value();
}

// Loads the request (GET of the request URL) on a runtime of its own.
inline Result<protocol::RequestInfo> load(tavrik_client::ServerClient& client) {
    runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 2});
    return runtime.block_on(tavrik_client::request_json(
        client, tavrik_client::Method::Get, "", std::nullopt, &protocol::read_request_info));
}

inline std::string error_text(const AgentError& error) {
    return fmt_agent_error(error);
}

// Proxies from the machine's environment must not carry loopback traffic.
class NoProxyEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        for (const char* name :
             {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
            ::unsetenv(name);
        }
    }
};

inline const std::string valid_request_info =
    R"({"request_id":"r-1","status":"pending","expires_at":"2030-01-01T00:00:00Z"})";

}  // namespace tavrik_sign_core::testing
