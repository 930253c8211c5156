// Opening an operation from the launch URL, loading it with the version
// check, and cancelling it, against the fake signing service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/flow/signing_operation.hpp"
#include "tests/flow/flow_harness.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrik_sign_core::flow {
namespace {

using namespace testing;
using tavrik_test::LogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Registers NoProxyEnvironment as a global gtest environment during static initialization. gtest
// takes ownership of the object, and the pointer is kept only so that the call runs.
[[maybe_unused]] const auto* no_proxy =
    ::testing::AddGlobalTestEnvironment(new tavrik_sign_core::testing::NoProxyEnvironment);

// A provider whose scripted listing and signing results are both empty. It serves tests that never
// get as far as the token.
std::shared_ptr<pkcs11::SigningProvider> idle_provider() {
    return std::make_shared<ScriptedProvider>(listing({}), signing_as({}));
}

// Each case gets its own provider, so the use count checked at the end reflects only that one
// call.
TEST(OpenOperation, FailuresReturnTheStepsErrorAndReleaseTheProvider) {
    FakeService service{ServiceOptions{}};
    struct Case {
        std::string url;
        std::string code;
    };
    // The first URL has an origin but no request parameter. The second uses an https URL instead
    // of the launch scheme. The last two are well-formed launch URLs whose origins are not https.
    const Case cases[] = {
        {"tavrik-sign://sign?origin=https%3A%2F%2Fa.example", "invalid_launch_url"},
        {"https://a.example/?origin=x&request=t", "invalid_launch_url"},
        {launch_url("http://a.example"), "origin_not_allowed"},
        {launch_url("ftp://a.example"), "origin_not_allowed"},
    };
    for (const auto& c : cases) {
        auto provider = idle_provider();
        auto opened = open_signing_operation(c.url, trusting(service), provider);
        ASSERT_FALSE(opened.has_value()) << c.url;
        EXPECT_EQ(agent_error_code(opened.error()), c.code) << c.url;
        // A use count of 1 means the failed open kept no copy of the shared provider.
        EXPECT_EQ(provider.use_count(), 1) << c.url;
    }
}

TEST(OpenOperation, KnownAndUnknownOriginsOpenCreated) {
    FakeService service{ServiceOptions{}};
    auto provider = idle_provider();

    auto known =
        open_signing_operation(launch_url(service.origin(), "a=b"), trusting(service), provider);
    ASSERT_TRUE(known.has_value()) << fmt_agent_error(known.error());
    EXPECT_FALSE(known->origin_unknown);
    EXPECT_EQ(status_name(known->status), "created");
    EXPECT_EQ(known->launch.request, "a=b");
    // The request token is percent-encoded into the API path, so "a=b" becomes "a%3Db".
    EXPECT_EQ(known->client.base_url.href(),
              service.origin() + "/api/signing-agent/requests/a%3Db");
    // The operation holds the same shared provider it was given, not a different one.
    EXPECT_EQ(known->provider, provider);

    // An https origin outside the set still opens; the sign command decides.
    auto unknown =
        open_signing_operation(launch_url("https://outra.example"), trusting(service), provider);
    ASSERT_TRUE(unknown.has_value()) << fmt_agent_error(unknown.error());
    EXPECT_TRUE(unknown->origin_unknown);
    // Opening talks to nobody. Even two successful opens leave the fake service with no requests,
    // because loading is a separate step.
    EXPECT_TRUE(service.requests().empty());
}

// Builds a minimal request reply. The agent text is spliced straight after expires_at, so it must
// be empty or start with a comma.
std::string request_with_agent(const std::string& agent) {
    return R"({"request_id":"r-1","status":"pending","expires_at":"x")" + agent + "}";
}

TEST(LoadOperation, VersionCheckComparesTriplesAndKeepsTheRequiredText) {
    struct Case {
        std::string agent;  // the "agent" member, or nothing
        std::optional<std::string> outdated_by;
    };
    // The running agent is 0.1.3. An absent agent member, an absent or empty min_version, a
    // pre-release suffix, an older version or text that is not a version all let the load pass.
    // "0.1.10" blocks because 10 is compared as a number, above 3. "0.2" and "1" block with their
    // missing parts. "v0.2" also blocks. The error keeps the required text exactly as sent.
    const Case cases[] = {
        {"", std::nullopt},
        {R"(,"agent":{})", std::nullopt},
        {R"(,"agent":{"min_version":"0.1.3"})", std::nullopt},
        {R"(,"agent":{"min_version":"0.1.3-beta"})", std::nullopt},
        {R"(,"agent":{"min_version":"0.0.9"})", std::nullopt},
        {R"(,"agent":{"min_version":""})", std::nullopt},
        {R"(,"agent":{"min_version":"abc"})", std::nullopt},
        {R"(,"agent":{"min_version":"0.1.10"})", "0.1.10"},
        {R"(,"agent":{"min_version":"0.2"})", "0.2"},
        {R"(,"agent":{"min_version":"1"})", "1"},
        {R"(,"agent":{"min_version":"v0.2"})", "v0.2"},
    };
    for (const auto& c : cases) {
        FakeService service{ServiceOptions{}};
        service.add_reply(Endpoint::Request, {.body = request_with_agent(c.agent)});
        SigningOperation operation = open_on(service, idle_provider());

        auto loaded = run(load_operation(operation));

        if (!c.outdated_by) {
            ASSERT_TRUE(loaded.has_value()) << c.agent << ": " << fmt_agent_error(loaded.error());
            EXPECT_EQ(status_name(operation.status), "fetched") << c.agent;
            continue;
        }
        ASSERT_FALSE(loaded.has_value()) << c.agent;
        // get returns null when the error holds some other kind, so the ASSERT_NE below guards the
        // dereferences that follow.
        const auto* outdated = loaded.error().get<err::AgentOutdated>();
        ASSERT_NE(outdated, nullptr) << c.agent << ": " << fmt_agent_error(loaded.error());
        EXPECT_EQ(outdated->current, "0.1.3");
        EXPECT_EQ(outdated->required, *c.outdated_by);
        // A failed version check leaves the operation in created, so a later load can still try
        // again.
        EXPECT_EQ(status_name(operation.status), "created") << c.agent;
    }
}

TEST(LoadOperation, OnlyASuccessfulLoadLogsAndStoresTheRequest) {
    LogCapture log;
    FakeService service{ServiceOptions{}};
    // Three replies are queued for three loads and served in order. The first blocks because
    // min_version 9 is above the running version.
    service.add_reply(Endpoint::Request,
                      {.body = request_with_agent(R"(,"agent":{"min_version":"9"})")});
    service.add_reply(Endpoint::Request, {.body = request_with_agent("")});
    service.add_reply(Endpoint::Request,
                      {.body = R"({"request_id":"r-2","status":"s","expires_at":"x",)"
                               R"("document":{"name":"b.pdf"}})"});
    SigningOperation operation = open_on(service, idle_provider());

    ASSERT_FALSE(run(load_operation(operation)).has_value());
    EXPECT_EQ(status_name(operation.status), "created");
    EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("operação carregada"))));

    // A request without a document name logs an empty value.
    ASSERT_TRUE(run(load_operation(operation)).has_value());
    EXPECT_THAT(log.lines(),
                Contains(HasSubstr(" INFO operação carregada request=r-1 document=\n")));

    // Loading again replaces the stored copy.
    auto second = run(load_operation(operation));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->document.name, "b.pdf");
    // The status now carries the latest request, r-2, replacing r-1 from the earlier load.
    EXPECT_EQ(std::get<state::Fetched>(operation.status).request.request_id, "r-2");
    EXPECT_THAT(log.lines(),
                Contains(HasSubstr("operação carregada request=r-2 document=b.pdf\n")));
    EXPECT_EQ(exchanges(service), (std::vector<std::string>{"GET", "GET", "GET"}));
}

TEST(LoadOperation, FailedRepliesLeaveTheStatusAsItWas) {
    FakeService service{ServiceOptions{}};
    // A 204 reply and a 200 reply with an empty body both count as invalid_response. A 404 maps to
    // the server error code.
    service.add_reply(Endpoint::Request, {.status = 204});
    service.add_reply(Endpoint::Request, {.status = 200, .body = ""});
    service.add_reply(Endpoint::Request, {.status = 404});
    SigningOperation operation = open_on(service, idle_provider());
    // The status is preset to Failed so the loop can show that none of the three failed loads
    // overwrites it.
    operation.status = state::Failed{"antes"};

    for (const char* expected : {"invalid_response", "invalid_response", "server"}) {
        auto loaded = run(load_operation(operation));
        ASSERT_FALSE(loaded.has_value()) << expected;
        EXPECT_EQ(agent_error_code(loaded.error()), expected);
        EXPECT_EQ(std::get<state::Failed>(operation.status).message, "antes");
    }
}

TEST(CancelOperation, PostsTheCodeAndEndsFailedWhateverTheServerSays) {
    struct Case {
        Reply reply;
        std::optional<std::string> warning;  // the cancel's own error, when it failed
    };
    // A body of "null" is accepted without a warning. An empty body or a 204 fails JSON parsing
    // and warns with the parser's message. A 503 warns with the error text from its own JSON body.
    const Case cases[] = {
        {{.body = R"({"status":"cancelled"})"}, std::nullopt},
        {{.body = "null"}, std::nullopt},
        {{.body = ""},
         "o servidor respondeu em formato inesperado: EOF while parsing a value at "
         "line 1 column 0"},
        {{.status = 204},
         "o servidor respondeu em formato inesperado: EOF while parsing a value "
         "at line 1 column 0"},
        {{.status = 503, .body = R"({"error":"em manutenção"})"}, "em manutenção"},
    };
    // Two different error kinds show that the posted reason is always the code of the error passed
    // in.
    const AgentError errors[] = {err::CertificateNotFound{"nenhum certificado escolhido"},
                                 err::Server{200, "unsupported_algorithm", "pediu outro"}};
    for (const auto& c : cases) {
        for (const auto& error : errors) {
            LogCapture log;
            FakeService service{ServiceOptions{}};
            service.add_reply(Endpoint::Cancel, c.reply);
            SigningOperation operation = open_on(service, idle_provider());
            // The operation is set to fetched so that there is a loaded request to cancel.
            operation.status = state::Fetched{request_info()};

            // The result is ignored. Only the posted body, the new status and the log are checked.
            run(cancel_operation(operation, error));

            const std::string code(agent_error_code(error));
            EXPECT_EQ(cancel_body(service), R"({"reason":")" + code + R"("})");
            EXPECT_EQ(service.requests().at(0).header("content-type"), "application/json");
            // The Failed message is the formatted original error, whatever the cancel reply was.
            EXPECT_EQ(std::get<state::Failed>(operation.status).message, fmt_agent_error(error));
            const auto warned =
                ::testing::Contains(HasSubstr(" WARN cancel após falha não chegou ao servidor: " +
                                              c.warning.value_or("") + "\n"));
            // A warning is expected only for the replies the cancel treats as a failure; every
            // other reply must log none.
            if (c.warning) {
                EXPECT_THAT(log.lines(), warned) << code;
            } else {
                EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("cancel após falha")))) << code;
            }
        }
    }
}

TEST(CancelOperation, UnreachableServerIsOnlyLogged) {
    LogCapture log;
    std::string origin;
    {
        // The service is destroyed at the end of this block, so its origin no longer has anything
        // listening.
        FakeService gone{ServiceOptions{}};
        origin = gone.origin();
    }
    auto opened = open_signing_operation(launch_url(origin),
                                         protocol::TrustedOrigins{{origin}, true}, idle_provider());
    ASSERT_TRUE(opened.has_value());

    // The cancel still runs to the end: the network failure only goes to the log, and the status
    // becomes Failed with the NoToken message.
    run(cancel_operation(*opened, err::NoToken{}));

    EXPECT_EQ(std::get<state::Failed>(opened->status).message, "nenhum token ou cartão conectado");
    EXPECT_THAT(log.lines(),
                Contains(HasSubstr("cancel após falha não chegou ao servidor: falha de rede: ")));
}

}  // namespace
}  // namespace tavrik_sign_core::flow
