// The program run as a user runs it, with configuration files that once
// stopped it: keys nested deeper than the TOML reader can take, and paths that
// name a pipe or the null device where a file is expected. Whatever the files
// hold, the program ends by itself, without a signal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/named_pipe.hpp"
#include "tests/support/process.hpp"
#include "tests/support/softhsm_token.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

// Builds count parts of "x" joined by dots, 2 * count - 1 bytes long; for example, 3 gives
// "x.x.x".
std::string joined_parts(std::size_t count) {
    std::string text = "x";
    for (std::size_t i = 1; i < count; ++i) text += ".x";
    return text;
}

class ConfigFilesCommand : public ::testing::Test {
  protected:
    // A private, empty SoftHSM2 token folder: the machine's drivers are found
    // by discovery as well, and none of them holds a token.
    tavrik_test::SoftHsmTokens tokens;
    // Both files live in the token folder; run() points the program at them through its
    // environment, whether or not a test has written them.
    fs::path agent_toml = tokens.folder() / "agent.toml";
    fs::path trusted_toml = tokens.folder() / "trusted_origins.toml";

    void write(const fs::path& file, const std::string& text) const {
        std::ofstream(file, std::ios::binary) << text;
    }

    tavrik_test::ProcessResult run(std::vector<std::string> args,
                                   const tavrik_test::EnvChanges& extra = {}) const {
        tavrik_test::ProcessOptions options;
        // This starts from the token's environment, then overrides it, so the variables set below
        // win over whatever tokens.environment() holds.
        options.env_changes = tokens.environment();
        auto& env = options.env_changes;
        // The home and config locations are moved into the private folder along with the two
        // files.
        env["XDG_CONFIG_HOME"] = (tokens.folder() / "config").string();
        env["HOME"] = tokens.folder().string();
        env["TAVRIK_AGENT_CONFIG"] = agent_toml.string();
        env["TAVRIK_AGENT_TRUSTED"] = trusted_toml.string();
        env["TAVRIK_PKCS11_MODULE"] = std::nullopt;
        env["TAVRIK_LOG"] = std::nullopt;
        env["NO_COLOR"] = "1";
        // The machine's own drivers are loaded and never finalised.
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        // Extras are applied last, so a test can replace any variable set above.
        for (const auto& [name, value] : extra) env[name] = value;
        options.timeout = std::chrono::seconds(60);
        // The binary goes in first, so args[1] is the subcommand that labels the checks below.
        args.insert(args.begin(), TAVRIK_SIGN_BINARY);
        auto result = tavrik_test::run_process(args, options);
        // These checks run on every call, so each test also asserts that the program exited on its
        // own within the timeout.
        EXPECT_FALSE(result.timed_out) << args[1];
        EXPECT_EQ(result.signal, 0) << args[1];
        return result;
    }
};

TEST_F(ConfigFilesCommand, DeepKeysInAgentTomlAreAConfigErrorThatDoctorOutlives) {
    struct Case {
        std::string what;
        std::string text;
        std::size_t column;  // of the first part too deep
    };
    // Each part takes two bytes ("x."), so the 129th part starts at byte offset 2 * 128 = 256,
    // which is column 257. The header's leading "[" moves it to column 258.
    const std::vector<Case> cases = {
        {"dotted key of 50,000 parts", joined_parts(50000) + " = 1\n", 257},
        {"table header of 100,000 parts", "[" + joined_parts(100000) + "]\n", 258},
    };
    // One file, two outcomes: doctor warns with "aviso: " and exits 0, while list reports the same
    // error with "Error: " and exits 1.
    for (const Case& c : cases) {
        write(agent_toml, c.text);
        const std::string error = "configuração: " + agent_toml.string() +
                                  ": TOML parse error at line 1, column " +
                                  std::to_string(c.column) + "\n";

        auto doctor = run({"doctor"});
        EXPECT_EQ(doctor.exit_status, 0) << c.what;
        EXPECT_THAT(doctor.stderr_text, StartsWith("aviso: " + error)) << c.what;
        EXPECT_THAT(doctor.stderr_text, HasSubstr("\nkey nested more than 128 levels deep\n"))
            << c.what;
        // The report goes on to its end with the defaults.
        EXPECT_THAT(doctor.stdout_text, HasSubstr("Configuração: " + agent_toml.string()))
            << c.what;
        EXPECT_THAT(doctor.stdout_text, HasSubstr("\nTokens conectados:\n")) << c.what;

        auto list = run({"list"});
        EXPECT_EQ(list.exit_status, 1) << c.what;
        EXPECT_THAT(list.stderr_text, StartsWith("Error: " + error)) << c.what;
        EXPECT_EQ(list.stdout_text, "") << c.what;
    }
}

TEST_F(ConfigFilesCommand, DeepKeysInTrustedOriginsAreWarnedAboutAndTheFileIgnored) {
    write(trusted_toml, "origins = [\"https://a.example\"]\n" + joined_parts(50000) + " = 1\n");
    auto doctor = run({"doctor", "--json"});
    EXPECT_EQ(doctor.exit_status, 0);
    EXPECT_THAT(doctor.stderr_text, HasSubstr(" WARN "));
    EXPECT_THAT(doctor.stderr_text,
                HasSubstr(trusted_toml.string() + ": TOML parse error at line 2, column 257\n"));
    EXPECT_EQ(Json::parse(doctor.stdout_text)["known_origins"].size(), 1u);
}

TEST_F(ConfigFilesCommand, OversizedFilesAreRefusedUnreadAndDoctorOutlivesThem) {
    // Two sparse gibibytes each: read whole, they would take that much memory.
    write(agent_toml, "");
    write(trusted_toml, "");
    // 2 << 30 is 2,147,483,648 bytes, far over the 16,777,216-byte limit in the expected message.
    fs::resize_file(agent_toml, std::uintmax_t{2} << 30);
    fs::resize_file(trusted_toml, std::uintmax_t{2} << 30);
    const std::string refused =
        "configuração: " + agent_toml.string() + ": file is larger than 16777216 bytes\n";
    // 128 * 1024 KiB is 128 MiB of peak resident memory, far below the 2 GiB a whole-file read
    // would take.
    const long most_kib = 128 * 1024;

    auto list = run({"list"});
    EXPECT_EQ(list.exit_status, 1);
    EXPECT_EQ(list.stderr_text, "Error: " + refused);
    EXPECT_LT(list.peak_rss_kib, most_kib);

    auto doctor = run({"doctor", "--json"});
    EXPECT_EQ(doctor.exit_status, 0) << doctor.stderr_text;
    EXPECT_THAT(doctor.stderr_text, StartsWith("aviso: " + refused));
    EXPECT_THAT(doctor.stderr_text, HasSubstr(" WARN "));
    EXPECT_THAT(doctor.stderr_text,
                HasSubstr(trusted_toml.string() + ": file is larger than 16777216 bytes"));
    EXPECT_EQ(Json::parse(doctor.stdout_text)["known_origins"].size(), 1u);
    EXPECT_LT(doctor.peak_rss_kib, most_kib);
}

TEST_F(ConfigFilesCommand, APipeOrTheNullDeviceIsAMissingFileWhereverAFileIsExpected) {
    const fs::path pipe = tokens.folder() / "pipe";
    tavrik_test::make_named_pipe(pipe);
    // The pipe and /dev/null are each set as all three paths at once, so every reader meets the
    // special file in the same run.
    for (const std::string& special : {pipe.string(), std::string("/dev/null")}) {
        const tavrik_test::EnvChanges everywhere = {{"TAVRIK_AGENT_CONFIG", special},
                                                    {"TAVRIK_AGENT_TRUSTED", special},
                                                    {"TAVRIK_PKCS11_MODULE", special}};
        auto doctor = run({"doctor", "--json"}, everywhere);
        ASSERT_EQ(doctor.exit_status, 0) << special << doctor.stderr_text;
        const Json report = Json::parse(doctor.stdout_text);
        EXPECT_EQ(report["config_exists"], false) << special;
        EXPECT_EQ(report["known_origins"].size(), 1u) << special;
        // The module path is reported missing with the variable it came from, and it never appears
        // among the modules found.
        EXPECT_EQ(report["modules_missing"],
                  Json::array({{{"path", special}, {"source", "TAVRIK_PKCS11_MODULE"}}}))
            << special;
        for (const Json& found : report["modules_found"]) EXPECT_NE(found["path"], special);

        // Nothing of the special file reaches list: the tokens it sees are
        // those of the machine's drivers, which hold none.
        auto list = run({"list"}, everywhere);
        EXPECT_EQ(list.exit_status, 1) << special;
        EXPECT_EQ(list.stderr_text, "Error: nenhum token ou cartão conectado\n") << special;

        // sign reads all three before it looks at the origin.
        auto sign =
            run({"sign", "--request-url", "tavrik-sign://sign?origin=https://a.example&request=t"},
                everywhere);
        EXPECT_EQ(sign.exit_status, 1) << special;
        EXPECT_THAT(sign.stderr_text, HasSubstr("origem https://a.example não está na lista"))
            << special;
    }
}

TEST_F(ConfigFilesCommand, APipeOrADeviceGivenAsTheModuleFailsToLoadWithoutWaiting) {
    const fs::path pipe = tokens.folder() / "pipe";
    tavrik_test::make_named_pipe(pipe);
    // /dev/zero replaces /dev/null here, as a device that never runs out of bytes.
    for (const std::string& special : {pipe.string(), std::string("/dev/zero")}) {
        auto list = run({"list", "--module", special});
        EXPECT_EQ(list.exit_status, 1) << special;
        EXPECT_THAT(list.stderr_text,
                    HasSubstr("WARN falha ao carregar o módulo PKCS#11 " + special +
                              ": Unable to load the PKCS#11 library (dlopen failed)"))
            << special;
        EXPECT_THAT(list.stderr_text, EndsWith("Error: nenhum token ou cartão conectado\n"))
            << special;
    }
}

TEST_F(ConfigFilesCommand, AModulePathCutShortByANulIsMissingNotLoaded) {
    // Up to the NUL the path names a real module.
    const fs::path copy = tokens.folder() / "copy.so";
    fs::copy_file(tokens.module(), copy);
    write(agent_toml, "pkcs11_modules = [\"" + copy.string() + "\\u0000.evil\"]\n");
    auto doctor = run({"doctor", "--json"});
    ASSERT_EQ(doctor.exit_status, 0) << doctor.stderr_text;
    const Json report = Json::parse(doctor.stdout_text);
    // The reported path keeps the NUL. std::string("\0.evil", 6) needs its length, because without
    // it the literal would stop at the NUL.
    EXPECT_EQ(report["modules_missing"],
              Json::array({{{"path", copy.string() + std::string("\0.evil", 6)},
                            {"source", "agent.toml"}}}));
    // The copy's own path, the part before the NUL, is never reported as found.
    for (const Json& found : report["modules_found"]) EXPECT_NE(found["path"], copy.string());
}

}  // namespace
