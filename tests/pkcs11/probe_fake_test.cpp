// The token probe against the fake module: what each slot reports, which
// failures end a module and which only a slot, and the calls it makes (and
// does not make) on the way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/pkcs11/probe.hpp"
#include "tests/fake_pkcs11/fake_control.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

using fake_pkcs11::FakeModule;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Returns the Present alternative of the report's variant. On a failure it throws with the
// formatted error, so a failing test names the slot's error instead of stopping at a bare
// bad-variant access.
const TokenReport::Present& present(const TokenReport& report) {
    const auto* token = std::get_if<TokenReport::Present>(&report.form);
    if (token == nullptr)
        throw std::runtime_error(
            "expected a Present report, got a failure: " +
            fmt_agent_error(std::get<TokenReport::ProbeFailed>(report.form).error));
    return *token;
}

// Mirror of present: returns the ProbeFailed alternative and throws if the report is Present.
const TokenReport::ProbeFailed& failed(const TokenReport& report) {
    const auto* failure = std::get_if<TokenReport::ProbeFailed>(&report.form);
    if (failure == nullptr)
        throw std::runtime_error("expected a ProbeFailed report");
    return *failure;
}

// Builds a fake certificate object whose value is the two bytes 0x30, n and whose id is {n}, so
// certificate(3) has value {0x30, 3} and id {3}. The value is not a parseable certificate; that is
// enough here, because the probe only counts certificate handles and never reads attributes.
fake_pkcs11::Object certificate(std::uint8_t n) {
    return fake_pkcs11::certificate_object({0x30, n}, {n}, "cert");
}

// Builds a fresh provider over the paths for each call and probes every module in it, in the order
// of the paths.
std::vector<TokenReport> probe(const std::vector<std::filesystem::path>& paths) {
    return probe_tokens(*provider_from_paths(paths));
}

// Slot 9 carries only CKF_LOGIN_REQUIRED, without CKF_TOKEN_INITIALIZED, so it gets no report:
// four tokens, three reports. Reports follow the module's slot listing, here the order the slots
// were added (7, 2, 11), not numeric order.
TEST(TokenProbe, ReportsEveryInitialisedSlotInSlotOrderWithItsTextsFlagsAndCount) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    // Leading and trailing spaces are trimmed from the label, giving "Cartão A" at the check
    // below.
    auto& first = fake.add_token(7, "   Cartão A  ");
    first.manufacturer = "Fabricante";
    first.model = "Modelo X";
    first.serial = " 42 ";
    // The |= keeps the flags add_token set. The assertions below expect those flags to include
    // login required, since this test never sets that flag itself.
    first.flags |= CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW;
    // Two certificates and one private key: the expected count of 2 shows that only certificate
    // objects are counted.
    first.objects = {certificate(1), certificate(2), fake_pkcs11::private_key_object({1})};
    // A label of 32 spaces trims to the empty string.
    auto& blank = fake.add_token(2, std::string(32, ' '));
    // Assignment replaces the default flags, dropping login required, which is why
    // b.login_required is false.
    blank.flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_LOCKED;
    // Certificates behind the login are not counted: the probe never logs in.
    blank.objects = {certificate(3)};
    blank.objects[0].needs_login = true;
    fake.add_token(9, "virgem").flags = CKF_LOGIN_REQUIRED;  // present, not initialised
    // The two leading bytes are not valid UTF-8. Each becomes U+FFFD in the report, as checked at
    // the end of this test.
    fake.add_token(11, "\xff\xfe rótulo");

    auto reports = probe({fake.path()});

    // Slots 7, 2 and 11 are reported; slot 9 is dropped as uninitialised.
    ASSERT_THAT(reports, SizeIs(3));
    const auto& a = present(reports[0]);
    EXPECT_EQ(a.module, fake.path());
    // module_name is the file name part of the module path.
    EXPECT_EQ(a.module_name, fake.path().filename().string());
    EXPECT_EQ(a.slot_id, 7u);
    EXPECT_EQ(a.label, "Cartão A");
    EXPECT_EQ(a.manufacturer, "Fabricante");
    EXPECT_EQ(a.model, "Modelo X");
    // The serial is trimmed like the label.
    EXPECT_EQ(a.serial, "42");
    EXPECT_EQ(a.certificates, 2u);
    EXPECT_TRUE(a.login_required);
    EXPECT_FALSE(a.user_pin_locked);
    // Both set by the token, both reported: the probe does not reconcile them.
    EXPECT_TRUE(a.user_pin_final_try);
    EXPECT_TRUE(a.user_pin_count_low);

    const auto& b = present(reports[1]);
    EXPECT_EQ(b.slot_id, 2u);
    EXPECT_EQ(b.label, "");
    EXPECT_EQ(b.certificates, 0u);
    EXPECT_FALSE(b.login_required);
    EXPECT_TRUE(b.user_pin_locked);
    EXPECT_FALSE(b.user_pin_final_try);
    EXPECT_FALSE(b.user_pin_count_low);

    EXPECT_EQ(present(reports[2]).slot_id, 11u);
    EXPECT_EQ(present(reports[2]).label, "\uFFFD\uFFFD rótulo");
}

// session_flags records the flags of each C_OpenSession. CKF_SERIAL_SESSION alone, without
// CKF_RW_SESSION, means a read-only session. finalize_calls of 0 shows the probe leaves the module
// initialised.
TEST(TokenProbe, OpensReadOnlySessionsClosesEachAndNeverLogsInOrReadsAttributes) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    fake.add_token(1).objects = {certificate(1)};
    fake.add_token(2);

    auto reports = probe({fake.path()});

    ASSERT_THAT(reports, SizeIs(2));
    EXPECT_THAT(fake.record().session_flags, ElementsAre(CKF_SERIAL_SESSION, CKF_SERIAL_SESSION));
    EXPECT_EQ(fake.record().count("C_CloseSession"), 2u);
    EXPECT_EQ(fake.record().count("C_Login"), 0u);
    EXPECT_EQ(fake.record().count("C_GetAttributeValue"), 0u);
    EXPECT_EQ(fake.record().finalize_calls, 0u);
}

// Each C_FindObjects asks for ten handles, and the loop stops at the first batch with fewer. 0 or
// 9 certificates take one call. 10 take a full batch and then an empty one. 21 take batches of 10,
// 10 and 1. The search is always ended exactly once.
TEST(TokenProbe, FetchesTenHandlesPerSearchCallUntilABatchComesBackShort) {
    struct Case {
        std::size_t certificates;
        std::size_t find_calls;
    };
    for (Case c : {Case{0, 1}, Case{9, 1}, Case{10, 2}, Case{21, 3}}) {
        SCOPED_TRACE(c.certificates);
        FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
        auto& token = fake.add_token(1);
        for (std::size_t i = 0; i < c.certificates; ++i)
            token.objects.push_back(certificate(static_cast<std::uint8_t>(i)));

        auto reports = probe({fake.path()});

        ASSERT_THAT(reports, SizeIs(1));
        EXPECT_EQ(present(reports[0]).certificates, c.certificates);
        EXPECT_EQ(fake.record().count("C_FindObjects"), c.find_calls);
        EXPECT_EQ(fake.record().count("C_FindObjectsFinal"), 1u);
    }
}

// Token-not-present and device-removed map to token_removed, and any other return value maps to a
// generic pkcs11 error. In every case slot 2 is still reported. Only its session was opened, so
// only one C_CloseSession is expected.
TEST(TokenProbe, ASessionThatWillNotOpenFailsOnlyItsSlot) {
    struct Case {
        CK_RV rv;
        std::string code;
    };
    for (const Case& c :
         {Case{CKR_TOKEN_NOT_PRESENT, "token_removed"}, Case{CKR_DEVICE_REMOVED, "token_removed"},
          Case{CKR_SESSION_COUNT, "pkcs11"}}) {
        SCOPED_TRACE(c.code);
        FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
        fake.add_token(1).open_session_return = c.rv;
        fake.add_token(2);

        auto reports = probe({fake.path()});

        ASSERT_THAT(reports, SizeIs(2));
        EXPECT_EQ(agent_error_code(failed(reports[0]).error), c.code);
        // get returns null for the token_removed cases, so the function name is checked only for
        // the generic pkcs11 case.
        if (const auto* error = failed(reports[0]).error.get<err::Pkcs11>()) {
            EXPECT_EQ(error->function, "OpenSession");
        }
        EXPECT_EQ(present(reports[1]).slot_id, 2u);
        EXPECT_EQ(fake.record().count("C_CloseSession"), 1u);
    }
}

// The third argument of force lets that many calls pass before the forced return value applies.
TEST(TokenProbe, TokenInformationFailingWhenTheSlotIsProbedFailsThatSlot) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    fake.add_token(1);
    fake.add_token(2);
    // The two reads of the slot listing pass; the probe's own reads fail.
    fake.force("C_GetTokenInfo", CKR_DEVICE_REMOVED, 2);

    auto reports = probe({fake.path()});

    ASSERT_THAT(reports, SizeIs(2));
    // Every slot fails as TokenRemoved. Token information is read before a session opens, so no
    // session is ever opened.
    for (const auto& report : reports) EXPECT_TRUE(failed(report).error.is<err::TokenRemoved>());
    EXPECT_EQ(fake.record().count("C_OpenSession"), 0u);
}

// A failed C_FindObjects leaves an initialised search, which is still ended once. A failed
// C_FindObjectsInit leaves nothing to end. The session is closed in both cases. The error stores
// the function name without its "C_" prefix.
TEST(TokenProbe, AFailedSearchFailsOnlyItsSlotAndStillEndsSearchAndSession) {
    struct Case {
        const char* function;
        std::size_t final_calls;  // no C_FindObjectsFinal after a failed C_FindObjectsInit
    };
    for (Case c : {Case{"C_FindObjects", 1}, Case{"C_FindObjectsInit", 0}}) {
        SCOPED_TRACE(c.function);
        FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
        fake.add_token(1).objects = {certificate(1)};
        fake.force(c.function, CKR_FUNCTION_FAILED);

        auto reports = probe({fake.path()});

        ASSERT_THAT(reports, SizeIs(1));
        const auto* error = failed(reports[0]).error.get<err::Pkcs11>();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ("C_" + error->function, c.function);
        EXPECT_EQ(failed(reports[0]).module, fake.path());
        EXPECT_EQ(fake.record().count("C_FindObjectsFinal"), c.final_calls);
        EXPECT_EQ(fake.record().count("C_CloseSession"), 1u);
    }
}

// Failures while cleaning up do not change the report: the count survives, and C_CloseSession is
// still called once.
TEST(TokenProbe, IgnoresFailuresOfEndingTheSearchAndClosingTheSession) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    fake.add_token(1).objects = {certificate(1)};
    fake.force("C_FindObjectsFinal", CKR_FUNCTION_FAILED);
    fake.force("C_CloseSession", CKR_DEVICE_ERROR);

    auto reports = probe({fake.path()});

    ASSERT_THAT(reports, SizeIs(1));
    EXPECT_EQ(present(reports[0]).certificates, 1u);
    EXPECT_EQ(fake.record().count("C_CloseSession"), 1u);
}

// A failure while listing slots yields one report for the whole module, never one per slot, and no
// session is opened. An empty detail means the detail text is not checked, as for the clock case.
TEST(TokenProbe, ASlotListingFailureIsOneReportForTheModule) {
    struct Case {
        const char* name;
        std::function<void(FakeModule&)> arrange;
        std::string function;  // of the Pkcs11 error
        std::string detail;
    };
    std::vector<Case> cases = {
        {"slot list fails", [](FakeModule& f) { f.force("C_GetSlotList", CKR_GENERAL_ERROR); },
         "GetSlotList", pkcs11_rv_detail(CKR_GENERAL_ERROR)},
        {"a listed slot's token information fails",
         [](FakeModule& f) { f.force("C_GetTokenInfo", CKR_DEVICE_ERROR, 1); }, "GetTokenInfo",
         pkcs11_rv_detail(CKR_DEVICE_ERROR)},
        {"token information entry missing",
         [](FakeModule& f) { f.config().null_entries.insert("C_GetTokenInfo"); }, "-",
         "Calling a NULL function pointer"},
        {"clock on token with an unreadable time",
         [](FakeModule& f) {
             // slots[1] is the second slot added. Turning on CKF_CLOCK_ON_TOKEN makes the token's
             // time matter; the readable-clock test below is the passing contrast.
             auto& token = f.config().slots[1].token;
             token->flags |= CKF_CLOCK_ON_TOKEN;
             token->utc_time = "2024AB01120000  ";
         },
         "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
        fake.add_token(1);
        fake.add_token(2);
        c.arrange(fake);

        auto reports = probe({fake.path()});

        ASSERT_THAT(reports, SizeIs(1));
        const auto* error = failed(reports[0]).error.get<err::Pkcs11>();
        ASSERT_NE(error, nullptr) << fmt_agent_error(failed(reports[0]).error);
        EXPECT_EQ(error->function, c.function);
        if (!c.detail.empty()) {
            EXPECT_EQ(error->detail, c.detail);
        }
        EXPECT_EQ(fake.record().count("C_OpenSession"), 0u);
    }
}

// With CKF_CLOCK_ON_TOKEN set, a well-formed time does not fail the listing, and the slot is
// reported as Present.
TEST(TokenProbe, AReadableClockOnTokenIsNoObstacle) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    auto& token = fake.add_token(1);
    token.flags |= CKF_CLOCK_ON_TOKEN;
    token.utc_time = "2024123123595900";

    auto reports = probe({fake.path()});

    ASSERT_THAT(reports, SizeIs(1));
    EXPECT_EQ(present(reports[0]).slot_id, 1u);
}

// A module that cannot be opened becomes one ModuleLoad report carrying code module_load and its
// path. Probing then goes on with the next path, and the reports keep the order of the paths.
TEST(TokenProbe, AModuleThatDoesNotLoadIsOneReportAndTheNextModuleIsStillProbed) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    fake.add_token(1);
    const std::filesystem::path absent = "/nonexistent/tavrik/libnothing.so";

    auto reports = probe({absent, fake.path()});

    ASSERT_THAT(reports, SizeIs(2));
    EXPECT_EQ(failed(reports[0]).module, absent);
    EXPECT_TRUE(failed(reports[0]).error.is<err::ModuleLoad>());
    EXPECT_EQ(agent_error_code(failed(reports[0]).error), "module_load");
    EXPECT_EQ(present(reports[1]).module, fake.path());
}

// Flags of 0 mark the token as not initialised, so it gets no report. An empty path list is
// likewise an empty result, not an error.
TEST(TokenProbe, NothingToProbeGivesNoReports) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    fake.add_token(1).flags = 0;  // uninitialised only

    EXPECT_THAT(probe({fake.path()}), IsEmpty());
    EXPECT_THAT(probe({}), IsEmpty());
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
