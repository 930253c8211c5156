/*
 * Tests of the trusted-origins file: where its path comes from, how its text becomes an ordered
 * list of origins or a framed TOML error, and how loading from disk treats invalid, unreadable,
 * empty or oversized files. The loading tests share a fixture with a temporary folder and a log
 * capture, so each can count the warning lines written. The last two go through
 * build_trusted_origins to check that an invalid file adds nothing and that a large file merges
 * with the defaults and agent configuration, each origin held once and in order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/trusted_origins_file.hpp"
#include "core/protocol/trusted_origins.hpp"
#include "tests/config/config_file_sizes.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/named_pipe.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tavrik_sign_core;

namespace {

// The last line of a framed TOML error: the message itself.
std::string message_line(const std::string& framed) {
    // Drops one trailing line feed, then keeps what follows the last remaining one; with no line
    // feed, rfind gives npos and npos + 1 wraps to 0, so the whole text is returned, e.g. "a\n
    // |\nm\n" gives "m".
    std::string text = framed;
    if (text.ends_with('\n'))
        text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

}  // namespace

TEST(TrustedOriginsPath, TakesTheVariableUnchanged) {
    // Each value, even an empty one, one with a leading blank or one starting with a tilde, must
    // come back as given, with no trimming or expansion.
    for (const std::string value : {"~/mine.toml", " relative/x.toml", ""}) {
        tavrik_test::ScopedEnv env("TAVRIK_AGENT_TRUSTED", value);
        EXPECT_EQ(config::trusted_origins_path(), std::filesystem::path(value));
    }
}

TEST(TrustedOriginsPath, DefaultsToTheConfigurationFolder) {
    // Fixes the configuration folder so the default path below is predictable.
    tavrik_test::ScopedEnv home("XDG_CONFIG_HOME", "/config-home");
    // A value that is not valid Unicode counts as no value.
    for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("\xff")}) {
        tavrik_test::ScopedEnv env("TAVRIK_AGENT_TRUSTED", value);
        EXPECT_EQ(config::trusted_origins_path(),
                  std::filesystem::path("/config-home/Tavrik Signing Agent/trusted_origins.toml"));
    }
}

TEST(ParseTrustedOriginsFile, ReadsOriginsInFileOrder) {
    auto file = config::parse_trusted_origins_file(
        "# trusted\norigins = [\"https://b.example\", \"https://a.example\", \"x\"]\n");
    // ASSERT stops the test before file-> is read from an error result.
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->origins,
              (std::vector<std::string>{"https://b.example", "https://a.example", "x"}));

    // An empty text is a valid file that trusts no origin.
    auto empty = config::parse_trusted_origins_file("");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->origins.empty());
}

TEST(ParseTrustedOriginsFile, NamesTheFaultOfTheRecord) {
    struct Row {
        std::string text;
        std::string message;
    };
    // Each text holds one fault; only the message line is compared, since the framing is checked
    // in the next test. Keys are case-sensitive, so "Origins" is an unknown field even next to
    // "origins".
    const std::vector<Row> rows = {
        {"origins = []\nOrigins = []\n", "unknown field `Origins`, expected `origins`"},
        {"[extra]\n", "unknown field `extra`, expected `origins`"},
        {"origins = \"https://a.example\"\n",
         "invalid type: string \"https://a.example\", expected a sequence"},
        {"[origins]\n", "invalid type: map, expected a sequence"},
        {"origins = true\n", "invalid type: boolean `true`, expected a sequence"},
        {"origins = [\"https://a.example\", 443]\n",
         "invalid type: integer `443`, expected a string"},
        {"origins = [[\"https://a.example\"]]\n", "invalid type: sequence, expected a string"},
    };
    for (const Row& row : rows) {
        auto file = config::parse_trusted_origins_file(row.text);
        ASSERT_FALSE(file) << row.text;
        EXPECT_EQ(message_line(file.error()), row.message) << row.text;
    }
}

TEST(ParseTrustedOriginsFile, FramesAnUnknownKeyAtTheKey) {
    auto file =
        config::parse_trusted_origins_file("origins = [\"https://a.example\"]\nextra = 1\n");
    ASSERT_FALSE(file);
    // Five carets, one under each character of the key "extra", from column 1.
    EXPECT_EQ(file.error(),
              "TOML parse error at line 2, column 1\n"
              "  |\n"
              "2 | extra = 1\n"
              "  | ^^^^^\n"
              "unknown field `extra`, expected `origins`\n");
}

class LoadTrustedOriginsFile : public testing::Test {
  protected:
    // Each test gets its own folder and log capture, so the log counts below start at zero.
    tavrik_test::TempDir folder;
    tavrik_test::LogCapture log;
};

TEST_F(LoadTrustedOriginsFile, IgnoresAnInvalidFileWholeAfterAWarning) {
    const auto path =
        folder.write("trusted_origins.toml", "origins = [\"https://a.example\"]\nextra = 1\n");
    EXPECT_TRUE(config::load_trusted_origins_file(path).empty());
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string line = log.lines().front();
    EXPECT_NE(line.find("WARN"), std::string::npos) << line;
    EXPECT_NE(line.find(path.string() + ": TOML parse error at line 2, column 1\n"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("unknown field `extra`, expected `origins`"), std::string::npos) << line;
}

TEST_F(LoadTrustedOriginsFile, ASyntaxErrorIsWarnedToo) {
    const auto path = folder.write("trusted_origins.toml", "origins = [\n");
    EXPECT_TRUE(config::load_trusted_origins_file(path).empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines().front().find(path.string() + ": TOML parse error at line "),
              std::string::npos)
        << log.lines().front();
}

TEST_F(LoadTrustedOriginsFile, UnreadableOrEmptyAddsNothingSilently) {
    const auto pipe = folder.path() / "pipe.toml";
    tavrik_test::make_named_pipe(pipe);
    // A named pipe, /dev/null, no path, an empty path, an absent file, a folder, text that is not
    // valid UTF-8, an empty file and a comments-only file each give no origin and write no log
    // line.
    const std::vector<std::optional<std::filesystem::path>> paths = {
        pipe,
        "/dev/null",
        std::nullopt,
        std::filesystem::path(),
        folder.path() / "absent.toml",
        folder.path(),
        folder.write("latin1.toml", "origins = [\"https://s\xe3o.example\"]\n"),
        folder.write("empty.toml", ""),
        folder.write("comments.toml", "# nothing trusted here\n"),
    };
    for (const auto& path : paths) {
        EXPECT_TRUE(config::load_trusted_origins_file(path).empty())
            << (path ? path->string() : "no path");
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(LoadTrustedOriginsFile, AFileBeyondTheBoundIsIgnoredAfterAWarning) {
    const std::string origins = "origins = [\"https://a.example\"]\n";
    // padded_to makes this file exactly kMaxConfigFileBytes long, which is still accepted without
    // a warning.
    const auto at_bound =
        folder.write("at.toml", config::testing::padded_to(origins, config::kMaxConfigFileBytes));
    EXPECT_EQ(config::load_trusted_origins_file(at_bound),
              std::vector<std::string>{"https://a.example"});
    EXPECT_TRUE(log.lines().empty());

    // One byte over the bound is refused, as is a sparse file of 2 << 30 = 2147483648 bytes.
    const std::vector<std::filesystem::path> paths = {
        folder.write("over.toml",
                     config::testing::padded_to(origins, config::kMaxConfigFileBytes + 1)),
        folder.write_sparse("sparse.toml", std::uintmax_t{2} << 30),
    };
    for (const auto& path : paths) {
        // Cleared per path so the count of one warning holds for each file separately.
        log.clear();
        EXPECT_TRUE(config::load_trusted_origins_file(path).empty()) << path;
        ASSERT_EQ(log.lines().size(), 1u) << path;
        EXPECT_NE(log.lines().front().find(" WARN "), std::string::npos) << log.lines().front();
        EXPECT_NE(log.lines().front().find(path.string() + ": file is larger than 16777216 bytes"),
                  std::string::npos)
            << log.lines().front();
    }
}

TEST_F(LoadTrustedOriginsFile, AnInvalidFileContributesNoOriginToTheSet) {
    const auto path =
        folder.write("trusted_origins.toml", "origins = [\"https://a.example\"]\nextra = 1\n");
    tavrik_test::ScopedEnv env("TAVRIK_AGENT_TRUSTED", path.string());
    // With an invalid file the set equals the defaults, after exactly one warning.
    EXPECT_EQ(protocol::build_trusted_origins({}, false).origins,
              protocol::default_trusted_origins().origins);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(LoadTrustedOriginsFile, AHundredThousandOriginsAreTrustedWholeAndInOrder) {
    // Distinct origins, each written a second time in another spelling, and
    // the first thousand already listed in agent.toml: each is held once, at
    // its first position.
    std::vector<std::string> expected = protocol::default_trusted_origins().origins;
    config::AgentConfig config;
    std::string file = "origins = [\n";
    // Hosts are numbered downwards, 99999 first, so the expected order is file order, not sorted
    // order.
    for (int i = 0; i < 100000; ++i) {
        const std::string host = "h" + std::to_string(99999 - i) + ".example";
        expected.push_back("https://" + host);
        // The trailing-slash spellings in agent.toml are the same origins as the first thousand in
        // the file, so they add no entry and move none.
        if (i < 1000)
            config.allowed_origins.push_back("https://" + host + "/");
        file += "  \"https://" + host + "\", \"HTTPS://" + host + ":443\",\n";
    }
    file += "]\n";
    tavrik_test::ScopedEnv env("TAVRIK_AGENT_TRUSTED",
                               folder.write("trusted_origins.toml", file).string());
    EXPECT_EQ(protocol::build_trusted_origins(config, false).origins, expected);
    EXPECT_TRUE(log.lines().empty());
}
