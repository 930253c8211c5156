// `doctor` as a user runs it: the built program against private SoftHSM2
// tokens, a module that does not load, and agent.toml files that are absent,
// broken or name a module that is not there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/softhsm_token.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::json;

// The SoftHSM2 module path is set when the tests are built. It is the one module whose tokens
// these tests control.
const std::string kSoftHsm = TAVRIK_SOFTHSM2_MODULE;

// Every run sees only the test's own configuration, tokens and module choice.
class DoctorCommand : public ::testing::Test {
  protected:
    // The tokens are made once for the whole suite. Only Primeiro gets a certificate, which gives
    // the expected counts of 1 and 0, and the slot numbers are kept for the JSON slot_id checks.
    static void SetUpTestSuite() {
        tokens_ = std::make_unique<tavrik_test::SoftHsmTokens>();
        first_slot_ = tokens_->add_token("Primeiro");
        second_slot_ = tokens_->add_token("Segundo");
        tokens_->import_certificate(
            "Primeiro", std::string(TAVRIK_TEST_DATA_DIR) + "/certs/ecpf.der", "01", "ecpf");
    }
    static void TearDownTestSuite() { tokens_.reset(); }

    // agent.toml lives in the token folder and is removed after each test, so only tests that call
    // write_config see a configuration file; the others see it absent.
    std::filesystem::path config_file() const { return tokens_->folder() / "agent.toml"; }

    // The temporary stream is flushed and closed at the end of the statement, so the file is whole
    // before the program reads it.
    void write_config(const std::string& text) const { std::ofstream(config_file()) << text; }

    // Builds the environment from the tokens' own settings, points config, trusted origins and
    // XDG_CONFIG_HOME into the token folder, and unsets the module and log variables. extra is
    // applied last, so it can override or unset any of these. Every run is expected to exit 0,
    // even with a module that does not load or a broken configuration.
    tavrik_test::ProcessResult doctor(std::vector<std::string> args,
                                      tavrik_test::EnvChanges extra = {}) const {
        tavrik_test::EnvChanges env = tokens_->environment();
        env["TAVRIK_AGENT_CONFIG"] = config_file().string();
        env["TAVRIK_AGENT_TRUSTED"] = (tokens_->folder() / "trusted_origins.toml").string();
        env["XDG_CONFIG_HOME"] = tokens_->folder().string();
        env["TAVRIK_PKCS11_MODULE"] = std::nullopt;
        env["TAVRIK_LOG"] = std::nullopt;
        env["NO_COLOR"] = "1";
        for (auto& [name, value] : extra) env[name] = value;
        // The binary and the doctor subcommand go in front of the caller's options.
        args.insert(args.begin(), {TAVRIK_SIGN_BINARY, "doctor"});
        auto result = tavrik_test::run_process(args, env);
        EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
        return result;
    }

    void TearDown() override { std::filesystem::remove(config_file()); }

    static std::unique_ptr<tavrik_test::SoftHsmTokens> tokens_;
    static std::uint64_t first_slot_;
    static std::uint64_t second_slot_;
};

std::unique_ptr<tavrik_test::SoftHsmTokens> DoctorCommand::tokens_;
std::uint64_t DoctorCommand::first_slot_ = 0;
std::uint64_t DoctorCommand::second_slot_ = 0;

// Text after the last newline is dropped, so "a\nb" gives only "a" and an empty string gives no
// lines. The reports end in a newline, so nothing is lost here.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines_of(text)) {
        if (line.starts_with(prefix))
            found.push_back(line);
    }
    return found;
}

// With --module, only the given module's tokens are listed, while the list of known drivers still
// reflects this machine.
TEST_F(DoctorCommand, TextReportShowsEachInitialisedTokenOfTheGivenModule) {
    auto run = doctor({"--module", kSoftHsm});

    const std::string& out = run.stdout_text;
    EXPECT_THAT(out, StartsWith("Tavrik Signing Agent 0.1.3\nTavrik-Signing-Agent/0.1.3 ("));
    // The SOFTHSM2_CONF line shows the value the token environment set.
    EXPECT_THAT(out, HasSubstr("\nSOFTHSM2_CONF: " + tokens_->config_file().string() + "\n"));
    // The known drivers still come from discovery on this machine.
    EXPECT_THAT(lines_starting(out, "  SoftHSM2 "),
                ElementsAre(MatchesRegex("  SoftHSM2 {21}OpenDNSSEC \\(token em software, "
                                         "testes\\) {3}encontrado \\([0-9]+\\)")));
    EXPECT_THAT(out, HasSubstr("\nMódulos informados por --module: 1\n\nTokens conectados:\n"));
    // No PROBLEMA section appears, since no configured path is missing here.
    EXPECT_THAT(out, Not(HasSubstr("PROBLEMA")));
    // SoftHSM2's spare uninitialised slot gives no line.
    EXPECT_THAT(lines_starting(out, "  [libsofthsm2.so]"),
                testing::UnorderedElementsAre(
                    MatchesRegex("  \\[libsofthsm2.so\\] Primeiro — SoftHSM project SoftHSM v2 "
                                 "\\(série [0-9a-f]+\\) — 1 certificado\\(s\\)"),
                    MatchesRegex("  \\[libsofthsm2.so\\] Segundo — SoftHSM project SoftHSM v2 "
                                 "\\(série [0-9a-f]+\\) — 0 certificado\\(s\\)")));
    EXPECT_EQ(run.stderr_text, "");
}

TEST_F(DoctorCommand, JsonReportListsTheTokensWithTheirSlotsAndTopLevelKeysInOrder) {
    auto run = doctor({"--module", kSoftHsm, "--json"});

    // ordered_json keeps the keys in output order, so this checks their order. The plain Json
    // below is used only for lookups.
    auto ordered = nlohmann::ordered_json::parse(run.stdout_text);
    std::vector<std::string> keys;
    for (const auto& item : ordered.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("agent_version", "config", "config_exists", "config_path",
                                  "known_modules", "known_origins", "modules_found",
                                  "modules_missing", "softhsm2_conf", "tokens", "user_agent"));

    Json json = Json::parse(run.stdout_text);
    EXPECT_EQ(json["softhsm2_conf"], tokens_->config_file().string());
    EXPECT_EQ(json["config_exists"], false);
    EXPECT_EQ(json["config_path"], config_file().string());
    EXPECT_EQ(
        json["modules_found"],
        Json::array({{{"name", "libsofthsm2.so"}, {"path", kSoftHsm}, {"test_only", false}}}));
    EXPECT_EQ(json["modules_missing"], Json::array());
    ASSERT_EQ(json["tokens"].size(), 2u) << run.stdout_text;
    // The tokens are indexed by label because their order in the array is not checked.
    std::map<std::string, Json> by_label;
    for (const auto& token : json["tokens"]) by_label[token["label"]] = token;
    EXPECT_EQ(by_label["Primeiro"]["slot_id"], first_slot_);
    EXPECT_EQ(by_label["Primeiro"]["certificates"], 1);
    EXPECT_EQ(by_label["Segundo"]["slot_id"], second_slot_);
    EXPECT_EQ(by_label["Segundo"]["certificates"], 0);
    for (const auto& token : json["tokens"]) {
        EXPECT_EQ(token["module"], kSoftHsm);
        EXPECT_EQ(token["module_name"], "libsofthsm2.so");
        EXPECT_EQ(token["manufacturer"], "SoftHSM project");
        EXPECT_EQ(token["login_required"], true);
        EXPECT_EQ(token["user_pin_locked"], false);
    }
}

// The path that cannot be loaded becomes one token entry with code module_load, placed first as it
// was given first. The SoftHSM2 module's two tokens follow, for three entries in total.
TEST_F(DoctorCommand, AModuleThatCannotBeLoadedIsOneErrorAndTheOtherModulesAreStillProbed) {
    const std::string absent = (tokens_->folder() / "libausente.so").string();
    // A configured path is not looked at when modules are given.
    write_config("pkcs11_modules = [\"" + (tokens_->folder() / "outro.so").string() + "\"]\n");

    auto json = Json::parse(doctor({"-m", absent, "-m", kSoftHsm, "--json"}).stdout_text);
    ASSERT_EQ(json["tokens"].size(), 3u);
    EXPECT_EQ(json["tokens"][0]["code"], "module_load");
    EXPECT_EQ(json["tokens"][0]["module"], absent);
    EXPECT_THAT(json["tokens"][0]["error"].get<std::string>(), HasSubstr(absent));
    EXPECT_EQ(json["tokens"][1]["module"], kSoftHsm);
    // modules_missing stays empty: with -m given, the path in agent.toml is never checked.
    EXPECT_EQ(json["modules_missing"], Json::array());

    auto text = doctor({"-m", absent, "-m", kSoftHsm}).stdout_text;
    EXPECT_THAT(text, HasSubstr("\nMódulos informados por --module: 2\n"));
    EXPECT_THAT(text, Not(HasSubstr("PROBLEMA")));
    EXPECT_THAT(lines_starting(text, "  [" + absent + "]"),
                ElementsAre(StartsWith("  [" + absent + "] erro: falha ao carregar")));
}

// Without --module the configuration is used, and its absent path is reported under PROBLEMA with
// agent.toml as its source.
TEST_F(DoctorCommand, AConfiguredModuleThatIsNotThereIsAProblem) {
    const std::string absent = (tokens_->folder() / "nao-existe.so").string();
    write_config("pkcs11_modules = [\"" + absent + "\"]\n");

    // Without --module the drivers installed on this machine are loaded too;
    // they are unloaded unfinalised, as the agent always does, and some keep
    // allocations the leak checker would count against this run.
    tavrik_test::EnvChanges machine_drivers = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    auto text = doctor({}, machine_drivers).stdout_text;
    EXPECT_THAT(text, HasSubstr("\nConfiguração: " + config_file().string() + " (carregada)\n"));
    EXPECT_THAT(text, HasSubstr("\n\nPROBLEMA — caminhos configurados que não foram encontrados:\n"
                                "  " +
                                absent +
                                " (agent.toml)\n"
                                "  Confira o caminho: o arquivo precisa existir e ser a "
                                "biblioteca PKCS#11 do fabricante.\n\n"));
    // With no --module given, the line counting --module modules does not appear at all.
    EXPECT_THAT(text, Not(HasSubstr("--module")));

    auto json = Json::parse(doctor({"--json"}, machine_drivers).stdout_text);
    EXPECT_EQ(json["modules_missing"], Json::array({{{"path", absent}, {"source", "agent.toml"}}}));
    EXPECT_EQ(json["config"]["pkcs11_modules"], Json::array({absent}));
    EXPECT_EQ(json["config_exists"], true);
}

// allowed_origins is a string instead of a list. The whole file falls back to defaults, so
// pkcs11_modules is empty even though /x.so was listed, and a warning naming the file and the
// parser's message goes to stderr.
TEST_F(DoctorCommand, ABrokenConfigurationIsAWarningAndTheReportGoesOnWithDefaults) {
    write_config("pkcs11_modules = [\"/x.so\"]\nallowed_origins = \"nao e lista\"\n");

    auto text = doctor({"--module", kSoftHsm});
    EXPECT_THAT(text.stderr_text, StartsWith("aviso: "));
    EXPECT_THAT(text.stderr_text, HasSubstr(config_file().string()));
    EXPECT_THAT(text.stderr_text, HasSubstr("expected a sequence"));
    EXPECT_THAT(text.stdout_text,
                HasSubstr("\nConfiguração: " + config_file().string() + " (carregada)\n"));

    auto json = doctor({"--module", kSoftHsm, "--json"});
    EXPECT_THAT(json.stderr_text, StartsWith("aviso: "));
    auto report = Json::parse(json.stdout_text);
    EXPECT_EQ(report["config"], Json({{"allow_insecure_localhost", false},
                                      {"allowed_origins", Json::array()},
                                      {"pkcs11_modules", Json::array()}}));
    EXPECT_EQ(report["config_exists"], true);
}

// The missing module keeps SoftHSM2 from being loaded without its configuration. The config line
// reports the file as absent with defaults in use, since no agent.toml was written.
TEST_F(DoctorCommand, WithoutSoftHsmConfThereIsNoLineAndJsonSaysNull) {
    tavrik_test::EnvChanges unset = {{"SOFTHSM2_CONF", std::nullopt}};
    const std::string absent = (tokens_->folder() / "libausente.so").string();

    auto text = doctor({"--module", absent}, unset).stdout_text;
    EXPECT_THAT(text, Not(HasSubstr("SOFTHSM2_CONF")));
    EXPECT_THAT(text, HasSubstr(" (não existe; padrões em uso)\n"));

    auto json = Json::parse(doctor({"--module", absent, "--json"}, unset).stdout_text);
    EXPECT_TRUE(json["softhsm2_conf"].is_null());
}

}  // namespace
