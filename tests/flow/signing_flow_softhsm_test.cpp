// The whole signing flow on a real SoftHSM2 token: the fake signing service's
// normal replies, with the signature checked against the certificate it was
// sent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>

#include "core/flow/signing_flow.hpp"
#include "core/pkcs11/provider.hpp"
#include "tests/flow/flow_harness.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/softhsm_token.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrik_sign_core::flow {
namespace {

using namespace testing;
using pkcs11::SecretPin;
using tavrik_test::LogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;

[[maybe_unused]] const auto* no_proxy =
    ::testing::AddGlobalTestEnvironment(new tavrik_sign_core::testing::NoProxyEnvironment);

// Joins the certs folder of the test data directory, a path fixed at compile time through the
// TAVRIK_TEST_DATA_DIR macro, with the given file name.
std::filesystem::path cert_file(const char* name) {
    return std::filesystem::path(TAVRIK_TEST_DATA_DIR) / "certs" / name;
}

// One token with the e-CPF certificate, its key and its two CAs.
class SoftHsmFlow : public ::testing::Test {
  protected:
    // Runs once for the whole suite, so every test here signs with the same token. The certificate
    // and the private key share the id "01", the usual PKCS#11 way to tie a key to its
    // certificate. The two CA certificates get an empty id and their own labels.
    static void SetUpTestSuite() {
        tokens_ = std::make_unique<tavrik_test::SoftHsmTokens>();
        tokens_->use_in_this_process();
        tokens_->add_token("Assinatura");
        tokens_->import_certificate("Assinatura", cert_file("ecpf.der"), "01", "Fulano");
        tokens_->import_private_key("Assinatura", cert_file("ecpf.key.pem"), "01", "Fulano");
        tokens_->import_certificate("Assinatura", cert_file("intermediate-ca.der"), "", "AC");
        tokens_->import_certificate("Assinatura", cert_file("root-ca.der"), "", "Raiz");
    }
    // Destroying the token set here takes the tokens down after the last test of the suite.
    static void TearDownTestSuite() { tokens_.reset(); }

    // Each call builds a provider from the token set's module path and opens an operation on the
    // given fake service through open_on.
    SigningOperation open(const FakeService& service) {
        return open_on(service, pkcs11::provider_from_paths({tokens_->module()}));
    }

    // Static so that one token set serves every fixture instance. It is null before SetUpTestSuite
    // and after TearDownTestSuite.
    static std::unique_ptr<tavrik_test::SoftHsmTokens> tokens_;
};

std::unique_ptr<tavrik_test::SoftHsmTokens> SoftHsmFlow::tokens_;

// The PIN the tokens were created with. The wrong-PIN test passes its own string instead.
SecretPin user_pin() {
    return SecretPin(std::string_view(tavrik_test::kSoftHsmUserPin));
}

// Starts from a just-opened operation and passes no CPF, so the flow has to load the request
// itself. It then posts the certificate and the signature, each once and in that order.
TEST_F(SoftHsmFlow, FromCreatedLoadsFirstAndTheServerAcceptsTheSignature) {
    LogCapture log;
    FakeService service{ServiceOptions{}};
    SigningOperation operation = open(service);

    auto completed = run(run_signing_flow(operation, std::nullopt, user_pin()));

    ASSERT_TRUE(completed.has_value()) << fmt_agent_error(completed.error());
    EXPECT_EQ(completed->status, "completed");
    EXPECT_EQ(completed->signature.validation_status, "valid");
    EXPECT_EQ(completed->signature.signer_name, "FULANO DE TAL:12345678909");
    EXPECT_EQ(status_name(operation.status), "completed");
    EXPECT_EQ(exchanges(service),
              (std::vector<std::string>{"GET", "POST certificate", "POST signature"}));
    auto requests = service.requests();
    // The third request is the signature post. signature_verified holds the fake service's own
    // check of that signature.
    EXPECT_EQ(requests[2].signature_verified, true);
    // The chain travels as PEM, nearest issuer first.
    auto sent = nlohmann::json::parse(requests[1].body);
    // The two chain entries can only be the intermediate and root CAs imported above. The leaf
    // certificate goes separately in "certificate".
    ASSERT_EQ(sent["chain"].size(), 2u);
    EXPECT_TRUE(
        sent["certificate"].get<std::string>().starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_THAT(log.lines(),
                Contains(HasSubstr(
                    "operação carregada request=tok document=contrato-de-demonstracao.pdf\n")));
    // The count logged is the size of the bytes_to_sign the service returned in its reply to the
    // certificate post.
    EXPECT_THAT(log.lines(), Contains(HasSubstr("bytes_to_sign recebidos bytes=32\n")));
}

// Loading first leaves the operation fetched, so the flow starts at the certificate step. The list
// of exchanges shows only one GET, with no second load.
TEST_F(SoftHsmFlow, FromFetchedGoesStraightToTheCertificate) {
    FakeService service{ServiceOptions{}};
    SigningOperation operation = open(service);
    ASSERT_TRUE(run(load_operation(operation)).has_value());

    auto completed = run(run_signing_flow(operation, "123.456.789-09", user_pin()));

    ASSERT_TRUE(completed.has_value()) << fmt_agent_error(completed.error());
    EXPECT_EQ(exchanges(service),
              (std::vector<std::string>{"GET", "POST certificate", "POST signature"}));
    EXPECT_EQ(service.requests()[2].signature_verified, true);
}

TEST_F(SoftHsmFlow, WrongPinKeepsTheOperationPreparedForAnotherTry) {
    FakeService service{ServiceOptions{}};
    SigningOperation operation = open(service);

    auto refused =
        run(run_signing_flow(operation, std::nullopt, SecretPin(std::string_view("0000"))));

    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(agent_error_code(refused.error()), "pin_incorrect");
    // The PIN is refused after the certificate was already posted, so the operation stays prepared
    // and no signature goes out.
    EXPECT_EQ(status_name(operation.status), "prepared");
    EXPECT_EQ(exchanges(service), (std::vector<std::string>{"GET", "POST certificate"}));

    // sign_and_complete resumes from prepared without another GET or certificate post.
    auto completed = run(sign_and_complete(operation, user_pin()));
    ASSERT_TRUE(completed.has_value()) << fmt_agent_error(completed.error());
    EXPECT_EQ(service.requests().back().signature_verified, true);
    // An empty cancel body means the wrong PIN did not cause a cancel to be posted.
    EXPECT_EQ(cancel_body(service), "");
}

}  // namespace
}  // namespace tavrik_sign_core::flow
