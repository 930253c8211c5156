// The signing flow against the fake signing service, with token work from a
// scripted provider or the fake PKCS#11 module: each failure, whether the
// server hears a cancel and with what reason, and where the operation stands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/flow/signing_flow.hpp"
#include "core/tavrik_client/status_tables.hpp"
#include "tests/fake_pkcs11/fake_control.hpp"
#include "tests/flow/flow_harness.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrik_sign_core::flow {
namespace {

using namespace testing;
using pkcs11::CertificateRecord;
using pkcs11::SecretPin;
using pkcs11::SigningProvider;
using tavrik_test::LogCapture;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// gtest takes ownership of the registered environment; the pointer is kept only so the
// registration runs during static initialization.
[[maybe_unused]] const auto* no_proxy =
    ::testing::AddGlobalTestEnvironment(new tavrik_sign_core::testing::NoProxyEnvironment);

using Records = std::vector<CertificateRecord>;

// Unless a test passes its own signer, every signature the provider makes is the three bytes 1, 2,
// 3.
std::shared_ptr<SigningProvider> scripted(ScriptedProvider::Lister list,
                                          ScriptedProvider::Signer sign = signing_as({1, 2, 3})) {
    return std::make_shared<ScriptedProvider>(std::move(list), std::move(sign));
}

ScriptedProvider::Lister failing_listing(AgentError error) {
    // Every listing call fails with the same copied error.
    return [error] { return Result<Records>(fail(error)); };
}

// The fake module's token with the e-CPF certificate and its key; the module
// state is process-wide, so every use starts it afresh.
std::shared_ptr<SigningProvider> fake_token(
    const std::function<void(fake_pkcs11::FakeModule&)>& adjust) {
    // The module is loaded once and then reused; assigning a fresh State clears tokens and forced
    // results left by an earlier case before slot 1's token is added.
    static fake_pkcs11::FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    fake.state() = fake_pkcs11::State{};
    auto& token = fake.add_token(1, "Token");
    token.objects.push_back(fake_pkcs11::certificate_object(test_record().der, {0x01}, "Fulano"));
    token.objects.push_back(fake_pkcs11::private_key_object({0x01}));
    // `adjust` runs after the certificate and key objects exist, so a case can change the token's
    // PIN or force a function's result on top of a complete token.
    adjust(fake);
    return pkcs11::provider_from_paths({fake.path()});
}

// The cancel body expected whenever no certificate can be chosen from the listing.
const std::string kCancelNotFound = R"({"reason":"certificate_not_found"})";

// One row of the failure table: the operation starts in `start`, `script` queues the service's
// replies, and `provider` is a factory, so fake_token resets the module when the row runs rather
// than when the table is built.
struct FlowCase {
    const char* name;
    OperationStatus start;
    std::function<void(FakeService&)> script;
    std::function<std::shared_ptr<SigningProvider>()> provider;
    std::optional<std::string> selector;
    // Compared with agent_error_code, while `message` is matched against the formatted error text.
    std::string code;
    ::testing::Matcher<std::string> message;
    // The requests the service saw, written as exchanges() reports them; an empty list means the
    // flow failed before any request went out.
    std::vector<std::string> exchanges;
    std::string cancel;  // the cancel body, "" when no cancel is due
    // The status_name the operation is left in after the flow returns.
    std::string status;
};

// Lets gtest print a row by its name alone, instead of a byte dump of the struct.
void PrintTo(const FlowCase& c, std::ostream* out) {
    *out << c.name;
}

class FlowFailure : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowFailure, ReturnsTheErrorCancellingOnlyWhenDue) {
    const FlowCase& c = GetParam();
    FakeService service{ServiceOptions{}};
    c.script(service);
    SigningOperation operation = open_on(service, c.provider());
    // The starting state is set directly, so a row can begin at fetched without the load request.
    operation.status = c.start;

    // The PIN is always "1234"; the wrong-PIN row changes the fake token's PIN so that this one is
    // refused.
    auto result = run(run_signing_flow(operation, c.selector, SecretPin(std::string_view("1234"))));

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(agent_error_code(result.error()), c.code);
    EXPECT_THAT(fmt_agent_error(result.error()), c.message);
    EXPECT_EQ(exchanges(service), c.exchanges);
    EXPECT_EQ(cancel_body(service), c.cancel);
    EXPECT_EQ(status_name(operation.status), c.status);
    // When the flow leaves the operation failed, the message stored there must be the same text as
    // the returned error.
    if (const auto* failed = std::get_if<state::Failed>(&operation.status)) {
        EXPECT_EQ(failed->message, fmt_agent_error(result.error()));
    }
}

// Queues no replies, so the service answers with its defaults.
void nothing(FakeService&) {}

// Builds a prepared-signature body; the default "AQID" reaches the signer as bytes 1, 2, 3, as the
// happy-path test checks.
Reply prepared_reply(const std::string& algorithm, const std::string& bytes = "AQID") {
    return {.body = R"({"bytes_to_sign":")" + bytes + R"(","signature_algorithm":")" + algorithm +
                    R"(","signer":null,"policy":null})"};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FlowFailure,
    ::testing::Values(
        FlowCase{"load fails from created",
                 state::Created{},
                 [](FakeService& s) { s.add_reply(Endpoint::Request, {.status = 404}); },
                 [] { return scripted(listing({test_record()})); },
                 std::nullopt,
                 "server",
                 "operação não encontrada ou token inválido",
                 {"GET"},
                 "",
                 "created"},
        FlowCase{"listing task fails",
                 state::Fetched{request_info()},
                 nothing,
                 [] {
                     // The listing throws instead of returning an error; the expected message
                     // wraps the exception text in the task's failure report, and no request is
                     // sent.
                     return scripted(
                         []() -> Result<Records> { throw std::runtime_error("leitor travou"); });
                 },
                 std::nullopt,
                 "pkcs11",
                 AllOf(StartsWith("erro PKCS#11 em list: task "),
                       EndsWith(" failed with message \"leitor travou\"")),
                 {},
                 "",
                 "fetched"},
        FlowCase{"listing fails",
                 state::Fetched{request_info()},
                 nothing,
                 [] { return scripted(failing_listing(err::NoToken{})); },
                 std::nullopt,
                 "no_token",
                 "nenhum token ou cartão conectado",
                 {},
                 "",
                 "fetched"},
        FlowCase{"no certificate",
                 state::Fetched{request_info()},
                 nothing,
                 [] { return scripted(listing({})); },
                 std::nullopt,
                 "certificate_not_found",
                 "certificado não encontrado no token: nenhum certificado escolhido",
                 {"POST cancel"},
                 kCancelNotFound,
                 "failed"},
        FlowCase{"two certificates without selector",
                 state::Fetched{request_info()},
                 nothing,
                 [] {
                     // Two records and no selector, so nothing is chosen, even though both carry
                     // the same certificate.
                     return scripted(listing({test_record("a"), test_record("b")}));
                 },
                 std::nullopt,
                 "certificate_not_found",
                 "certificado não encontrado no token: nenhum certificado escolhido",
                 {"POST cancel"},
                 kCancelNotFound,
                 "failed"},
        FlowCase{"selector matches nothing",
                 state::Fetched{request_info()},
                 nothing,
                 [] { return scripted(listing({test_record()})); },
                 "ciclano",
                 "certificate_not_found",
                 "certificado não encontrado no token: nenhum certificado escolhido",
                 {"POST cancel"},
                 kCancelNotFound,
                 "failed"},
        FlowCase{"certificate refused",
                 state::Fetched{request_info()},
                 [](FakeService& s) {
                     // The message comes from the body's "error" field, while the cancel reason is
                     // the error code, "server", and not the body's "reason".
                     s.add_reply(Endpoint::Certificate,
                                 {.status = 500, .body = R"({"error":"falhou","reason":"x"})"});
                 },
                 [] { return scripted(listing({test_record()})); },
                 std::nullopt,
                 "server",
                 "falhou",
                 {"POST certificate", "POST cancel"},
                 R"({"reason":"server"})",
                 "failed"},
        FlowCase{"bytes to sign that do not decode",
                 state::Fetched{request_info()},
                 [](FakeService& s) {
                     // "AQI" fails to decode, so the flow cancels with reason invalid_response.
                     s.add_reply(Endpoint::Certificate, prepared_reply("RSA_SHA256", "AQI"));
                 },
                 [] { return scripted(listing({test_record()})); },
                 std::nullopt,
                 "invalid_response",
                 StartsWith("o servidor respondeu em formato inesperado: "),
                 {"POST certificate", "POST cancel"},
                 R"({"reason":"invalid_response"})",
                 "failed"},
        FlowCase{"algorithm in lower case",
                 state::Fetched{request_info()},
                 [](FakeService& s) {
                     // The algorithm is compared case for case, so the lower-case name is refused
                     // and the flow cancels.
                     s.add_reply(Endpoint::Certificate, prepared_reply("rsa_sha256"));
                 },
                 [] { return scripted(listing({test_record()})); },
                 std::nullopt,
                 "server",
                 "o servidor pediu rsa_sha256, mas o Agent só produz RSA_SHA256",
                 {"POST certificate", "POST cancel"},
                 R"({"reason":"server"})",
                 "failed"},
        FlowCase{"signing task fails",
                 state::Fetched{request_info()},
                 nothing,
                 [] {
                     // When the signing task throws, no cancel goes out and the operation stays
                     // prepared.
                     return scripted(listing({test_record()}),
                                     [](std::span<const std::uint8_t>) -> Result<Bytes> {
                                         throw std::runtime_error("driver caiu");
                                     });
                 },
                 std::nullopt,
                 "pkcs11",
                 AllOf(StartsWith("erro PKCS#11 em sign: thread de assinatura falhou: task "),
                       EndsWith(" failed with message \"driver caiu\"")),
                 {"POST certificate"},
                 "",
                 "prepared"},
        FlowCase{"wrong PIN",
                 state::Fetched{request_info()},
                 nothing,
                 [] {
                     // With the token's PIN set to "9999", the flow's "1234" is refused; as with
                     // the thrown signer, no cancel is sent and the status stays prepared.
                     return fake_token(
                         [](auto& fake) { fake.config().slots[0].token->user_pin = "9999"; });
                 },
                 std::nullopt,
                 "pin_incorrect",
                 "PIN incorreto",
                 {"POST certificate"},
                 "",
                 "prepared"},
        FlowCase{"token removed while signing",
                 state::Fetched{request_info()},
                 nothing,
                 [] {
                     // Forcing C_Sign to report CKR_DEVICE_REMOVED gives token_removed, which,
                     // unlike a wrong PIN, cancels and fails the operation.
                     return fake_token(
                         [](auto& fake) { fake.force("C_Sign", pkcs11::CKR_DEVICE_REMOVED); });
                 },
                 std::nullopt,
                 "token_removed",
                 "o token foi removido durante a operação",
                 {"POST certificate", "POST cancel"},
                 R"({"reason":"token_removed"})",
                 "failed"},
        // No signature is no success: nothing goes out as one.
        FlowCase{"token reports a signature of no bytes",
                 state::Fetched{request_info()},
                 nothing,
                 [] {
                     // A token that reports a zero-length signature fails as a PKCS#11 error and
                     // cancels, instead of posting an empty signature.
                     return fake_token(
                         [](auto& fake) { fake.config().slots[0].token->empty_signatures = true; });
                 },
                 std::nullopt,
                 "pkcs11",
                 StartsWith("erro PKCS#11 em Sign: The requested function could not be performed"),
                 {"POST certificate", "POST cancel"},
                 R"({"reason":"pkcs11"})",
                 "failed"},
        FlowCase{"signature answered 500",
                 state::Fetched{request_info()},
                 [](FakeService& s) { s.add_reply(Endpoint::Signature, {.status = 500}); },
                 [] { return scripted(listing({test_record()})); },
                 std::nullopt,
                 "server",
                 tavrik_client::status_message(500),
                 {"POST certificate", "POST signature"},
                 "",
                 "failed"},
        FlowCase{"run again on a completed operation",
                 state::Completed{},
                 nothing,
                 [] { return scripted(listing({test_record()})); },
                 std::nullopt,
                 "invalid_state",
                 "estado inválido da operação: choose_certificate em completed",
                 {},
                 "",
                 "completed"}),
    [](const ::testing::TestParamInfo<FlowCase>& info) {
        // gtest names allow only letters, digits and underscores, so "load fails from created"
        // becomes "load_fails_from_created".
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

TEST(SigningFlow, FromFetchedSignsOffTheRuntimeThreadAndCompletes) {
    LogCapture log;
    FakeService service{ServiceOptions{}};
    // Replies are queued per endpoint: the certificate step gets the bytes to sign and the
    // signature step a completed status.
    service.add_reply(Endpoint::Certificate, prepared_reply("RSA_SHA256", "AQID"));
    service.add_reply(Endpoint::Signature, {.body = R"({"status":"completed","signature":{}})"});
    Bytes signed_data;
    auto provider = std::make_shared<ScriptedProvider>(
        listing({test_record()}), [&signed_data](std::span<const std::uint8_t> data) {
            signed_data.assign(data.begin(), data.end());
            return Result<Bytes>(Bytes{4, 5, 6});
        });
    SigningOperation operation = open_on(service, provider);
    operation.status = state::Fetched{request_info()};

    auto completed =
        run(run_signing_flow(operation, std::nullopt, SecretPin(std::string_view("1234"))));

    ASSERT_TRUE(completed.has_value()) << fmt_agent_error(completed.error());
    EXPECT_EQ(completed->status, "completed");
    EXPECT_EQ(std::get<state::Completed>(operation.status).completed.status, "completed");
    EXPECT_EQ(exchanges(service), (std::vector<std::string>{"POST certificate", "POST signature"}));
    // The "AQID" from the reply reached the signer as bytes 1, 2, 3.
    EXPECT_EQ(signed_data, (Bytes{1, 2, 3}));
    // The signer's bytes 4, 5, 6 go to the service base64-encoded as "BAUG".
    EXPECT_EQ(service.requests().at(1).body, R"({"signature_value":"BAUG"})");
    // Token work never runs on the thread that drives the flow, and each task
    // has given its provider reference back by the time the flow goes on.
    EXPECT_NE(provider->worker(), std::thread::id());
    EXPECT_NE(provider->worker(), std::this_thread::get_id());
    // Two owners remain: this test's pointer and one other holder; a task still holding its copy
    // would make the count higher.
    EXPECT_EQ(provider.use_count(), 2);
    EXPECT_THAT(log.lines(), Contains(HasSubstr(" INFO bytes_to_sign recebidos bytes=3\n")));
    EXPECT_THAT(log.lines(), Contains(HasSubstr(" INFO operação concluída status=completed\n")));
}

// The cancel that follows a failure is itself answered 503; the flow still returns the original
// error, and the cancel's failure only shows up in a warning.
TEST(SigningFlow, FailedCancelDoesNotReplaceTheError) {
    LogCapture log;
    FakeService service{ServiceOptions{}};
    service.add_reply(Endpoint::Cancel, {.status = 503, .body = R"({"error":"fora do ar"})"});
    SigningOperation operation = open_on(service, scripted(listing({})));
    operation.status = state::Fetched{request_info()};

    auto result =
        run(run_signing_flow(operation, std::nullopt, SecretPin(std::string_view("1234"))));

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(agent_error_code(result.error()), "certificate_not_found");
    EXPECT_EQ(status_name(operation.status), "failed");
    EXPECT_EQ(cancel_body(service), kCancelNotFound);
    EXPECT_THAT(
        log.lines(),
        Contains(HasSubstr(" WARN cancel após falha não chegou ao servidor: fora do ar\n")));
}

// Each state is tried on sign_and_complete and, except for fetched, on choose_certificate; both
// must refuse without touching the token or the service.
TEST(SigningFlow, StepsRefuseAnOperationInTheWrongState) {
    const OperationStatus statuses[] = {state::Created{}, state::Fetched{request_info()},
                                        state::Completed{}, state::Cancelled{}, state::Failed{"x"}};
    const char* names[] = {"created", "fetched", "completed", "cancelled", "failed"};
    // One service is shared by every pass, so its empty request log at the end covers all
    // attempts.
    FakeService service{ServiceOptions{}};
    bool signed_anything = false;
    auto provider = scripted(listing({test_record()}), [&](std::span<const std::uint8_t>) {
        signed_anything = true;
        return Result<Bytes>(Bytes{});
    });
    for (std::size_t i = 0; i < std::size(statuses); ++i) {
        SigningOperation operation = open_on(service, provider);
        operation.status = statuses[i];
        auto result = run(sign_and_complete(operation, SecretPin(std::string_view("1234"))));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(fmt_agent_error(result.error()),
                  std::string("estado inválido da operação: sign_and_complete em ") + names[i]);
        // A refused step leaves the status in its original state, compared by variant index.
        EXPECT_EQ(operation.status.index(), statuses[i].index());
        if (i == 1)
            continue;  // fetched is the state choose_certificate wants
        auto chosen = run(choose_certificate(operation, test_record()));
        ASSERT_FALSE(chosen.has_value());
        EXPECT_EQ(fmt_agent_error(chosen.error()),
                  std::string("estado inválido da operação: choose_certificate em ") + names[i]);
    }
    // The signer sets this flag, so false shows that no refused step reached the token.
    EXPECT_FALSE(signed_anything);
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace tavrik_sign_core::flow
