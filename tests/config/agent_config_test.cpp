/*
 * Tests the agent configuration reader from end to end. The broken-file cases and the tests for
 * defaults, reading and size each write a file into a temporary folder, run parse_agent_config or
 * load_agent_config on it, and compare the whole result. That includes the framed source line, the
 * caret marks and the path prefix. load_agent_config and agent_config_path are driven through
 * environment variables set with ScopedEnv. Further tests cover parse_agent_config_text, the raw
 * reader platform::read_whole_file and expand_home.
 */
#include <gtest/gtest.h>

#include "core/config/agent_config.hpp"
#include "core/platform/fs.hpp"
#include "tests/config/config_file_sizes.hpp"
#include "tests/support/named_pipe.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrik_sign_core::config {
namespace {

using tavrik_test::ScopedEnv;
using tavrik_test::TempDir;

// One broken-file case. what names the case, content is written out as agent.toml, and error is
// the expected message without its path prefix.
struct BrokenFile {
    const char* what;
    std::string content;
    // The test adds the file's native path and ": " in front of this text before comparing.
    std::string error;  // after "<path>: "
};

// gtest finds this through argument lookup, so a failing case prints only its short description
// and not its raw content bytes.
void PrintTo(const BrokenFile& file, std::ostream* out) {
    *out << file.what;
}

class BrokenAgentToml : public ::testing::TestWithParam<BrokenFile> {};

// The parse must fail, and the error must be an err::Config whose text matches exactly, path
// prefix included.
TEST_P(BrokenAgentToml, IsAConfigErrorWithTheExactText) {
    const TempDir dir;
    const auto file = dir.write("agent.toml", GetParam().content);
    const auto result = parse_agent_config(file);
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is<err::Config>());
    EXPECT_EQ(result.error().get<err::Config>()->text, file.native() + ": " + GetParam().error);
}

// The list of the three accepted keys, shared by every unknown-key case.
const std::string kExpectedFields =
    "expected one of `pkcs11_modules`, `allowed_origins`, `allow_insecure_localhost`";

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenAgentToml,
    ::testing::Values(
        BrokenFile{"syntax error", "pkcs11_modules = [\"/a.so\"\nallowed_origins = []\n",
                   "TOML parse error at line 2, column 1\n"
                   "  |\n"
                   "2 | allowed_origins = []\n"
                   "  | ^\n"
                   "Error while parsing array: expected comma or closing ']', saw 'a'\n"},
        BrokenFile{"key differing only in case, pointed at the key",
                   "allowed_origins = []\nPkcs11_Modules = [\"/a.so\"]\n",
                   "TOML parse error at line 2, column 1\n"
                   "  |\n"
                   "2 | Pkcs11_Modules = [\"/a.so\"]\n"
                   "  | ^^^^^^^^^^^^^^\n"
                   "unknown field `Pkcs11_Modules`, " +
                       kExpectedFields + "\n"},
        // The reader keeps keys sorted; the fault reported is the first in the file.
        BrokenFile{"first unknown key in file order", "zeta = 1\nalpha = 2\n",
                   "TOML parse error at line 1, column 1\n"
                   "  |\n"
                   "1 | zeta = 1\n"
                   "  | ^^^^\n"
                   "unknown field `zeta`, " +
                       kExpectedFields + "\n"},
        BrokenFile{"table header instead of an array", "[pkcs11_modules]\nx = \"/a.so\"\n",
                   "TOML parse error at line 1, column 1\n"
                   "  |\n"
                   "1 | [pkcs11_modules]\n"
                   "  | ^^^^^^^^^^^^^^^^\n"
                   "invalid type: map, expected a sequence\n"},
        BrokenFile{"string for the boolean", "allow_insecure_localhost = \"yes\"\n",
                   "TOML parse error at line 1, column 28\n"
                   "  |\n"
                   "1 | allow_insecure_localhost = \"yes\"\n"
                   "  |                            ^^^^^\n"
                   "invalid type: string \"yes\", expected a boolean\n"},
        BrokenFile{"integer in the module paths", "pkcs11_modules = [\"/a.so\", 7]\n",
                   "TOML parse error at line 1, column 28\n"
                   "  |\n"
                   "1 | pkcs11_modules = [\"/a.so\", 7]\n"
                   "  |                            ^\n"
                   "invalid type: integer `7`, expected path string\n"},
        // Columns count characters; the carets still cover the value's bytes.
        BrokenFile{"float in the origins after non-ASCII text",
                   "allowed_origins = [\"ação\", 1.5]\n",
                   "TOML parse error at line 1, column 28\n"
                   "  |\n"
                   "1 | allowed_origins = [\"ação\", 1.5]\n"
                   "  |                            ^^^\n"
                   "invalid type: floating point `1.5`, expected a string\n"},
        BrokenFile{"boolean for the origins, escaped string in a later line",
                   "# one\n# two\n# three\n# four\n# five\n# six\n# seven\n# eight\n# nine\n"
                   "allowed_origins = \"a\\\"b\"\n",
                   "TOML parse error at line 10, column 19\n"
                   "   |\n"
                   "10 | allowed_origins = \"a\\\"b\"\n"
                   "   |                   ^^^^^^\n"
                   "invalid type: string \"a\\\"b\", expected a sequence\n"},
        BrokenFile{"array spanning lines for the boolean",
                   "allow_insecure_localhost = [\n  true,\n]\n",
                   "TOML parse error at line 1, column 28\n"
                   "  |\n"
                   "1 | allow_insecure_localhost = [\n"
                   "  |                            ^\n"
                   "invalid type: sequence, expected a boolean\n"},
        BrokenFile{"repeated key",
                   "allow_insecure_localhost = true\nallow_insecure_localhost = false\n",
                   "TOML parse error at line 2, column 28\n"
                   "  |\n"
                   "2 | allow_insecure_localhost = false\n"
                   "  |                            ^\n"
                   "Error while parsing key-value pair: cannot redefine existing boolean "
                   "'allow_insecure_localhost'\n"},
        // The reader skips a leading byte-order mark; the frame leaves it out
        // and counts columns from the character after it.
        BrokenFile{"unknown key after a byte-order mark", "\xEF\xBB\xBFxy = 1\n",
                   "TOML parse error at line 1, column 1\n"
                   "  |\n"
                   "1 | xy = 1\n"
                   "  | ^^\n"
                   "unknown field `xy`, " +
                       kExpectedFields + "\n"},
        BrokenFile{"syntax error after a byte-order mark and non-ASCII text",
                   "\xEF\xBB\xBF\"ação\" 1\n",
                   "TOML parse error at line 1, column 8\n"
                   "  |\n"
                   "1 | \"ação\" 1\n"
                   "  |        ^\n"
                   "Error while parsing key-value pair: expected '=', saw '1'\n"},
        BrokenFile{"invalid UTF-8", "allowed_origins = [\"\xff\"]\n",
                   "stream did not contain valid UTF-8"}),
    [](const auto& info) {
        // Each case's description becomes its test name. Every character that is not a letter or a
        // digit turns into an underscore, so "syntax error" becomes syntax_error.
        std::string name = info.param.what;
        for (char& c : name) {
            // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

// Parsing keeps values exactly as written. The duplicate "/b.so" stays, "~/a.so" is not expanded,
// and the spaces around the first origin survive.
TEST(ParseAgentConfig, ReadsTheThreeKeysKeepingOrderAndDuplicates) {
    const TempDir dir;
    const auto file =
        dir.write("agent.toml",
                  "# modules first\n"
                  "pkcs11_modules = [\"/b.so\", \"~/a.so\", \"/b.so\"]\n"
                  "allowed_origins = [\" https://x.example \", \"https://y.example\"]\n"
                  "allow_insecure_localhost = true\n");
    const auto config = parse_agent_config(file);
    ASSERT_TRUE(config.has_value()) << fmt_agent_error(config.error());
    EXPECT_EQ(config->pkcs11_modules,
              (std::vector<std::filesystem::path>{"/b.so", "~/a.so", "/b.so"}));
    EXPECT_EQ(config->allowed_origins,
              (std::vector<std::string>{" https://x.example ", "https://y.example"}));
    EXPECT_TRUE(config->allow_insecure_localhost);
}

TEST(ParseAgentConfig, EmptyOrCommentOnlyFileGivesTheDefaults) {
    const TempDir dir;
    // Each pass overwrites the same agent.toml. Both the empty text and the text holding only
    // comments and blank lines must give empty lists and false.
    for (const std::string content : {"", "# nothing here\n\n   # still nothing\n"}) {
        const auto config = parse_agent_config(dir.write("agent.toml", content));
        ASSERT_TRUE(config.has_value()) << content;
        EXPECT_TRUE(config->pkcs11_modules.empty());
        EXPECT_TRUE(config->allowed_origins.empty());
        EXPECT_FALSE(config->allow_insecure_localhost);
    }
}

// The name ends in a byte that is not valid UTF-8, and the expected message shows that byte
// replaced by another sequence rather than copied. Only fmt_agent_error adds the leading
// "configuração: "; the err::Config text itself starts with the path.
TEST(ParseAgentConfig, IoFailuresNameThePathAndTheSystemError) {
    const TempDir dir;
    const auto missing = dir.path() / "gone\xff.toml";
    const auto error = parse_agent_config(missing).error();
    EXPECT_EQ(fmt_agent_error(error), "configuração: " + dir.path().native() +
                                          "/gone\xEF\xBF\xBD.toml: No such file or directory "
                                          "(os error 2)");
    // A folder opens but cannot be read as a file.
    EXPECT_EQ(parse_agent_config(dir.path()).error().get<err::Config>()->text,
              dir.path().native() + ": Is a directory (os error 21)");
    // Nor can a pipe, which is not even waited on.
    const auto pipe = dir.path() / "pipe.toml";
    // A named pipe with no writer would block a plain open for reading. The expected "not a
    // regular file" shows that the type is rejected without any read.
    tavrik_test::make_named_pipe(pipe);
    EXPECT_EQ(parse_agent_config(pipe).error().get<err::Config>()->text,
              pipe.native() + ": not a regular file");
}

// The override is returned verbatim, with its leading space and ".." kept.
TEST(AgentConfigPath, OverrideIsTakenUnchangedElseTheRoamingFolder) {
    {
        const ScopedEnv override_path("TAVRIK_AGENT_CONFIG", " rel/../x.toml");
        EXPECT_EQ(agent_config_path(), std::filesystem::path(" rel/../x.toml"));
    }
    // From here on there is no override, and HOME is fixed. Each braced block sets XDG_CONFIG_HOME
    // only for its own check.
    const ScopedEnv no_override("TAVRIK_AGENT_CONFIG", std::nullopt);
    const ScopedEnv home("HOME", "/home/someone");
    {
        const ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/settings");
        EXPECT_EQ(agent_config_path(),
                  std::filesystem::path("/srv/settings/Tavrik Signing Agent/agent.toml"));
    }
    {
        // A relative XDG_CONFIG_HOME is ignored, so the path falls back to HOME plus ".config".
        const ScopedEnv relative_xdg("XDG_CONFIG_HOME", "settings");
        EXPECT_EQ(agent_config_path(),
                  std::filesystem::path("/home/someone/.config/Tavrik Signing Agent/agent.toml"));
    }
}

// load_agent_config quietly uses the defaults for every non-regular path listed. These are an
// absent file, a folder, a dangling link, a pipe, a link to a pipe and the /dev/null device. For a
// folder and a pipe, parse_agent_config reports an error instead.
TEST(LoadAgentConfig, AnythingButARegularFileGivesTheDefaults) {
    const TempDir dir;
    std::filesystem::create_symlink(dir.path() / "nowhere.toml", dir.path() / "dangling.toml");
    tavrik_test::make_named_pipe(dir.path() / "pipe.toml");
    std::filesystem::create_symlink(dir.path() / "pipe.toml", dir.path() / "link-to-pipe.toml");
    const std::vector<std::string> paths = {"",
                                            (dir.path() / "absent.toml").native(),
                                            dir.path().native(),
                                            (dir.path() / "dangling.toml").native(),
                                            (dir.path() / "pipe.toml").native(),
                                            (dir.path() / "link-to-pipe.toml").native(),
                                            "/dev/null"};
    // A fresh ScopedEnv on each pass points the override at the next path.
    for (const auto& path : paths) {
        const ScopedEnv env("TAVRIK_AGENT_CONFIG", path);
        const auto config = load_agent_config();
        ASSERT_TRUE(config.has_value()) << path;
        EXPECT_TRUE(config->pkcs11_modules.empty() && config->allowed_origins.empty() &&
                    !config->allow_insecure_localhost)
            << path;
    }
}

// A regular file that fails to parse is not replaced by the defaults. load_agent_config returns
// the same framed error that parse_agent_config gives, here an integer at column 28 where a
// boolean is expected.
TEST(LoadAgentConfig, ReadsTheFileOrStopsAtItsError) {
    const TempDir dir;
    const auto good = dir.write("good.toml", "allow_insecure_localhost = true\n");
    const auto bad = dir.write("bad.toml", "allow_insecure_localhost = 1\n");
    {
        const ScopedEnv env("TAVRIK_AGENT_CONFIG", good.native());
        ASSERT_TRUE(load_agent_config().has_value());
        EXPECT_TRUE(load_agent_config()->allow_insecure_localhost);
    }
    const ScopedEnv env("TAVRIK_AGENT_CONFIG", bad.native());
    const auto result = load_agent_config();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().get<err::Config>()->text,
              bad.native() +
                  ": TOML parse error at line 1, column 28\n"
                  "  |\n"
                  "1 | allow_insecure_localhost = 1\n"
                  "  |                            ^\n"
                  "invalid type: integer `1`, expected a boolean\n");
}

// The expected text holds kMaxConfigFileBytes at 16777216 bytes. A file of exactly that size
// parses, and one byte more is refused.
TEST(LoadAgentConfig, AFileBeyondTheBoundIsAConfigErrorAndIsNotRead) {
    const TempDir dir;
    const std::string too_large = ": file is larger than 16777216 bytes";
    const auto at_bound = dir.write(
        "at.toml", testing::padded_to("allow_insecure_localhost = true\n", kMaxConfigFileBytes));
    const auto over = dir.write("over.toml", testing::padded_to("allow_insecure_localhost = true\n",
                                                                kMaxConfigFileBytes + 1));
    // Two gibibytes that would all be read, and copied, before any parsing.
    const auto sparse = dir.write_sparse("sparse.toml", std::uintmax_t{2} << 30);
    {
        const ScopedEnv env("TAVRIK_AGENT_CONFIG", at_bound.native());
        const auto config = load_agent_config();
        // On failure the message would quote a 16 MiB line, so only its first 300 characters are
        // shown.
        ASSERT_TRUE(config.has_value()) << fmt_agent_error(config.error()).substr(0, 300);
        EXPECT_TRUE(config->allow_insecure_localhost);
    }
    // For both oversized files, load_agent_config and parse_agent_config must give the same text.
    // The only difference is the "configuração: " prefix that fmt_agent_error adds.
    for (const auto& path : {over, sparse}) {
        const ScopedEnv env("TAVRIK_AGENT_CONFIG", path.native());
        const auto config = load_agent_config();
        ASSERT_FALSE(config.has_value()) << path;
        EXPECT_EQ(fmt_agent_error(config.error()), "configuração: " + path.native() + too_large);
        EXPECT_EQ(parse_agent_config(path).error().get<err::Config>()->text,
                  path.native() + too_large);
    }
}

TEST(ReadWholeFile, StopsOneBytePastTheBoundWhateverTheSizeSaid) {
    // The kernel's files say they are empty and then give their text, as a
    // file that grows while it is read gives more than its size said.
    auto status = platform::read_whole_file("/proc/self/status", 16);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().too_large);
    EXPECT_EQ(status.error().text, "file is larger than 16 bytes");
    // The same file fits within the configuration bound.
    EXPECT_TRUE(platform::read_whole_file("/proc/self/status", kMaxConfigFileBytes).has_value());
}

TEST(ParseAgentConfig, AFaultInAHugeLineIsQuotedAroundItsColumn) {
    // Forty megabytes on one line, one fault in its middle.
    const std::string half(20'000'000, 'a');
    // The "!" stands where a comma or closing bracket should be, which makes the parse fail in the
    // middle of a 40,000,021-character line.
    const std::string text = "allowed_origins = [\"" + half + "\" ! \"" + half + "\"]\n";
    const auto config = parse_agent_config_text(text);
    ASSERT_FALSE(config.has_value());
    const std::string& error = config.error();
    // The message quotes only a window around the fault, not the whole line.
    EXPECT_LT(error.size(), 1024u);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < error.size();) {
        const std::size_t end = error.find('\n', start);
        lines.push_back(error.substr(start, end - start));
        start = end + 1;
    }
    // The five lines are the header, the empty gutter, the quoted source, the carets and the
    // message.
    ASSERT_EQ(lines.size(), 5u) << error;
    // The prefix `allowed_origins = ["` is 20 characters. Next come half.size() letters, the
    // closing quote and a space, so "!" falls at 20 + half.size() + 3.
    const std::size_t column = 20 + half.size() + 3;  // the "!"
    EXPECT_EQ(lines[0], "TOML parse error at line 1, column " + std::to_string(column));
    // The window keeps 78 characters on each side of `" ! "` and marks the cut ends with an
    // ellipsis.
    EXPECT_EQ(lines[2], "1 | …" + std::string(78, 'a') + "\" ! \"" + std::string(78, 'a') + "…");
    // After "|" come 82 columns before the caret. That is the space, the one-column ellipsis, 78
    // letters, the quote and a space, which puts the caret under "!".
    EXPECT_EQ(lines[3], "  |" + std::string(82, ' ') + "^");
}

// Only a leading "~/" is replaced by HOME. A bare "~", a backslash form, a tilde in mid-path, a
// leading space and empty text all stay as given.
TEST(ExpandHome, ReplacesOnlyALeadingTildeSlash) {
    const ScopedEnv home("HOME", "/home/someone");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"~/lib/x//y.so", "/home/someone/lib/x//y.so"},
        {"~/", "/home/someone/"},
        // The rest is kept as written, a leading separator included.
        {"~//etc/passwd", "/home/someone//etc/passwd"},
        {"~", "~"},
        {"~\\lib\\y.dll", "~\\lib\\y.dll"},
        {"lib/~/y.so", "lib/~/y.so"},
        {" ~/y.so", " ~/y.so"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(expand_home(text).native(), expected) << text;
    }
    // A profile folder that ends in a separator gets no second one.
    const ScopedEnv root_home("HOME", "/");
    // With HOME set to "/", "~/x.so" becomes "/x.so" and not "//x.so". In "~//x.so" the extra
    // separator after the tilde is still kept.
    EXPECT_EQ(expand_home("~/x.so").native(), "/x.so");
    EXPECT_EQ(expand_home("~//x.so").native(), "//x.so");
}

}  // namespace
}  // namespace tavrik_sign_core::config
