// A proxy named by the environment that will not open the tunnel to the
// server: its answer is no reply of the server's.

#include <gtest/gtest.h>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/tavrik_client/client_harness.hpp"
#include "tools/fake_service/refusing_proxy.hpp"

namespace tavrik_sign_core::tavrik_client {
namespace {

using tavrik_test::ScopedEnv;
using testing::client_for;
using testing::error_text;
using testing::load;

TEST(Proxy, RefusedTunnelCannotConnect) {
    for (int status : {403, 407}) {
        tavrik_fake_service::RefusingProxy proxy(status);
        ScopedEnv https_proxy("HTTPS_PROXY", proxy.url());
        ScopedEnv lower_https_proxy("https_proxy", std::nullopt);
        ScopedEnv no_proxy("NO_PROXY", std::nullopt);
        ScopedEnv lower_no_proxy("no_proxy", std::nullopt);

        // Nothing listens behind it: the proxy's answer is all there is.
        ServerClient client = client_for("https://127.0.0.1:9", "t");
        auto loaded = load(client);
        ASSERT_FALSE(loaded.has_value()) << status;
        ASSERT_TRUE(loaded.error().is<err::Network>()) << error_text(loaded.error());
        EXPECT_EQ(loaded.error().get<err::Network>()->text, "não foi possível conectar ao servidor")
            << status;
        EXPECT_EQ(proxy.requests(), std::vector<std::string>{"CONNECT 127.0.0.1:9"}) << status;
    }
}

}  // namespace
}  // namespace tavrik_sign_core::tavrik_client
