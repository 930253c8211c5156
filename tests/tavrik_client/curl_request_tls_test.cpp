/*
 * Serves the fake service over TLS with certificates from one TestTls, which the whole suite
 * shares: it is created in SetUpTestSuite and deleted in TearDownTestSuite. A server certificate
 * issued by the test CA is accepted on both of the service's origins once the CA file is trusted.
 * An untrusted certificate, one for another host, or the test CA known only to the system store
 * each end as a connect failure before the service records any request.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tests/tavrik_client/client_harness.hpp"
#include "tests/tavrik_client/test_tls.hpp"

namespace tavrik_sign_core::tavrik_client {
namespace {

using tavrik_fake_service::FakeService;
using tavrik_fake_service::ServiceOptions;
using tavrik_fake_service::TlsFiles;
using testing::client_for;
using testing::error_text;
using testing::load;

class Tls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tls_ = new testing::TestTls(); }
    static void TearDownTestSuite() {
        delete tls_;
        tls_ = nullptr;
    }

    // Each call starts a new service that presents the named certificate and key. It runs until
    // the returned pointer is dropped.
    static std::unique_ptr<FakeService> serve_with(const std::string& name) {
        ServiceOptions options;
        options.tls = TlsFiles{tls_->cert(name), tls_->key(name)};
        return std::make_unique<FakeService>(std::move(options));
    }
    // Adds the test CA file as extra trust; default settings rely on the system store alone.
    static ClientSettings trusting_test_ca() {
        ClientSettings settings;
        settings.extra_ca_file = tls_->ca();
        return settings;
    }

    static testing::TestTls* tls_;
};

testing::TestTls* Tls::tls_ = nullptr;

TEST_F(Tls, ServerIssuedByTheTrustedTestCaIsAccepted) {
    auto service = serve_with("server");
    // The same certificate must verify under both forms of origin the service offers.
    for (const std::string& origin : {service->origin(), service->localhost_origin()}) {
        ServerClient client = client_for(origin, "abc=", trusting_test_ca());
        auto loaded = load(client);
        ASSERT_TRUE(loaded.has_value()) << origin << ": " << error_text(loaded.error());
        // The service's record echoes the token as request_id.
        EXPECT_EQ(loaded->request_id, "abc=");
    }
}

TEST_F(Tls, UnverifiedServersAreRefusedBeforeAnyRequest) {
    struct Case {
        const char* certificate;
        bool trust_test_ca;
    };
    const Case cases[] = {
        {"untrusted", true},   // self-signed, outside every store
        {"wrong-host", true},  // trusted issuer, names another host
        {"server", false},     // the system store alone does not know the test CA
    };
    for (const auto& c : cases) {
        auto service = serve_with(c.certificate);
        ServerClient client = client_for(service->origin(), "t",
                                         c.trust_test_ca ? trusting_test_ca() : ClientSettings{});
        auto loaded = load(client);
        ASSERT_FALSE(loaded.has_value()) << c.certificate;
        ASSERT_TRUE(loaded.error().is<err::Network>()) << error_text(loaded.error());
        EXPECT_EQ(loaded.error().get<err::Network>()->text, "não foi possível conectar ao servidor")
            << c.certificate;
        // Verification failed in the handshake, so no HTTP request reached the service.
        EXPECT_TRUE(service->requests().empty()) << c.certificate;
    }
}

}  // namespace
}  // namespace tavrik_sign_core::tavrik_client
