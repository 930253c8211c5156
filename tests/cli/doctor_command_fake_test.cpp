// The doctor command's token lines for states no real token can be put in,
// through the command's own code against the fake module: PIN-state flags,
// a blank label, a full search batch, and a slot whose session will not open
// while the next slot is still shown.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli/commands.hpp"
#include "tests/fake_pkcs11/fake_control.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrik_sign {
namespace {

using fake_pkcs11::FakeModule;
namespace ck = tavrik_sign_core::pkcs11;

// The command reads its configuration through the environment; each run
// sees an empty folder of its own and no module or token settings.
struct DoctorEnvironment {
    explicit DoctorEnvironment(const std::filesystem::path& folder)
        : config("TAVRIK_AGENT_CONFIG", (folder / "agent.toml").string()),
          trusted("TAVRIK_AGENT_TRUSTED", (folder / "trusted_origins.toml").string()),
          folders("XDG_CONFIG_HOME", folder.string()),
          modules("TAVRIK_PKCS11_MODULE", std::nullopt),
          softhsm("SOFTHSM2_CONF", std::nullopt) {}

    tavrik_test::ScopedEnv config, trusted, folders, modules, softhsm;
};

std::string doctor_text(const std::filesystem::path& module, bool json = false) {
    tavrik_test::TempDir folder;
    DoctorEnvironment environment(folder.path());
    ::testing::internal::CaptureStdout();
    auto result = run_doctor({module}, json);
    std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.has_value());
    return text;
}

fake_pkcs11::Object certificate(std::uint8_t n) {
    return fake_pkcs11::certificate_object({0x30, n}, {n}, "cert");
}

TEST(DoctorOnFakeTokens, TokenLinesShowPinStateBlankLabelsAndCounts) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    fake.add_token(1, "Travado").flags |= ck::CKF_USER_PIN_LOCKED | ck::CKF_USER_PIN_FINAL_TRY;
    fake.add_token(5, "Sumiu").open_session_return = ck::CKR_TOKEN_NOT_PRESENT;
    fake.add_token(2, "Quase").flags |= ck::CKF_USER_PIN_COUNT_LOW;
    auto& blank = fake.add_token(3, std::string(32, ' '));
    for (std::uint8_t i = 0; i < 10; ++i) blank.objects.push_back(certificate(i));
    fake.add_token(4, "Virgem").flags = 0;

    std::string name = fake.path().filename().string();
    std::string removed = tavrik_sign_core::fmt_agent_error(tavrik_sign_core::err::TokenRemoved{});
    std::string tail = " — Tavrik Test Fake Model (série 0001) — ";
    EXPECT_THAT(doctor_text(fake.path()),
                ::testing::EndsWith("\nTokens conectados:\n"
                                    "  [" +
                                    name + "] Travado" + tail +
                                    "0 certificado(s) — PIN BLOQUEADO, última tentativa de PIN\n"
                                    "  [" +
                                    fake.path().string() + "] erro: " + removed +
                                    "\n"
                                    "  [" +
                                    name + "] Quase" + tail +
                                    "0 certificado(s) — poucas tentativas de PIN\n"
                                    "  [" +
                                    name + "] " + tail + "10 certificado(s)\n"));
    EXPECT_EQ(fake.record().count("C_FindObjects"), 4u);  // one per short batch, two for ten
}

// A module that pads its texts with NUL bytes where blanks belong: the
// padding goes like blanks would, in the text and in the JSON.
TEST(DoctorOnFakeTokens, NulPaddedTokenTextsShowWithoutTheirPadding) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    fake.add_token(1, "Rotulo").nul_padded = true;
    const std::string text = doctor_text(fake.path());
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_THAT(text, ::testing::HasSubstr("] Rotulo — Tavrik Test Fake Model (série 0001) — "));
    const std::string json = doctor_text(fake.path(), true);
    EXPECT_EQ(json.find("\\u0000"), std::string::npos);
    for (const char* field : {"\"Rotulo\"", "\"Tavrik Test\"", "\"Fake Model\"", "\"0001\""})
        EXPECT_THAT(json, ::testing::HasSubstr(field));
}

}  // namespace
}  // namespace tavrik_sign
