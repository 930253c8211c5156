/*
 * Tests how candidate PKCS#11 module paths are gathered from the TAVRIK_PKCS11_MODULE variable,
 * from configured paths and from a table of known drivers. discover_modules returns the usable
 * entries, each with a name and a test flag. missing_configured_modules returns the environment
 * and configured paths that are not regular files, each with its source. Both keep first-seen
 * order and drop later spellings of a file already taken. The fixture points HOME at its temporary
 * folder so that '~' paths resolve there.
 */
#include <gtest/gtest.h>

#include "core/pkcs11/discovery.hpp"
#include "tests/support/named_pipe.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

using tavrik_test::ScopedEnv;
using tavrik_test::TempDir;
namespace fs = std::filesystem;

// These are the names discover_modules gives to entries from the environment or the configured
// paths. Missing entries carry only the bare source, without this text.
constexpr std::string_view kFromEnv = "configurado (TAVRIK_PKCS11_MODULE)";
constexpr std::string_view kFromToml = "configurado (agent.toml)";

// A folder with two modules, a link to the first, a dangling link and a folder.
class Discovery : public ::testing::Test {
  protected:
    // a.so and b.so are regular files, link-to-a.so resolves to a.so, dangling.so points to a file
    // never created, and folder.so is a directory with a module-like name.
    Discovery() {
        a = dir.write("a.so", "a");
        b = dir.write("b.so", "b");
        fs::create_symlink(a, link_to_a);
        fs::create_symlink(dir.path() / "nowhere.so", dangling);
        fs::create_directory(folder);
    }

    // Flattens each found entry to its path and name, appending ' [test]' for test-only drivers,
    // so that a whole result compares in one EXPECT_EQ.
    std::vector<std::pair<std::string, std::string>> found(
        const std::vector<fs::path>& config_paths, std::span<const KnownDriver> drivers = {}) {
        std::vector<std::pair<std::string, std::string>> shown;
        for (const auto& entry : discover_modules(config_paths, drivers)) {
            shown.emplace_back(entry.path.native(),
                               entry.name + (entry.test_only ? " [test]" : ""));
        }
        return shown;
    }

    std::vector<std::pair<std::string, std::string_view>> missing(
        const std::vector<fs::path>& config_paths) {
        std::vector<std::pair<std::string, std::string_view>> shown;
        for (const auto& entry : missing_configured_modules(config_paths)) {
            shown.emplace_back(entry.path.native(), entry.source);
        }
        return shown;
    }

    // dir is declared first, so it exists before the paths below are built from it and is
    // destroyed last. home restores HOME when the fixture ends.
    TempDir dir;
    fs::path a, b;
    fs::path link_to_a = dir.path() / "link-to-a.so";
    fs::path dangling = dir.path() / "dangling.so";
    fs::path folder = dir.path() / "folder.so";
    ScopedEnv home{"HOME", dir.path().native()};
};

TEST_F(Discovery, EnvironmentPiecesComeFirstInOrderSkippingEmptyOnes) {
    // ';;b;;a;' splits on ';' into b and a in that order, skipping empty pieces. The configured a
    // is already taken from the environment, so it keeps the environment name, and nothing is
    // missing.
    const ScopedEnv env("TAVRIK_PKCS11_MODULE", ";;" + b.native() + ";;" + a.native() + ";");
    using Found = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(found({a}),
              (Found{{b.native(), std::string(kFromEnv)}, {a.native(), std::string(kFromEnv)}}));
    EXPECT_TRUE(missing({}).empty());
}

TEST_F(Discovery, EmptyEnvironmentAddsNothingAndBlanksBelongToThePath) {
    {
        // An empty variable contributes no pieces, so neither list gains anything.
        const ScopedEnv env("TAVRIK_PKCS11_MODULE", "");
        EXPECT_TRUE(found({}).empty());
        EXPECT_TRUE(missing({}).empty());
    }
    // The leading space is kept as part of the path, so the piece names no file and is reported
    // missing instead of being trimmed.
    const ScopedEnv env("TAVRIK_PKCS11_MODULE", " " + a.native());
    EXPECT_TRUE(found({}).empty());
    using Missing = std::vector<std::pair<std::string, std::string_view>>;
    EXPECT_EQ(missing({}), (Missing{{" " + a.native(), "TAVRIK_PKCS11_MODULE"}}));
}

// The environment's link resolves to a.so and is recorded first, so the configured a, the
// doubled-separator spelling and the driver's a all match it. '~/b.so' expands through HOME to
// b.so and keeps the configured name, so the driver's './b.so' spelling adds nothing.
TEST_F(Discovery, OneFileNamedManyWaysIsOneEntryKeepingItsFirstSource) {
    const ScopedEnv env("TAVRIK_PKCS11_MODULE", link_to_a.native());
    const std::string b_through_dot = (dir.path() / "." / "b.so").native();
    const std::vector<KnownDriver> drivers = {
        {"Test driver", "Tester", {a.native(), b_through_dot}, true}};
    using Found = std::vector<std::pair<std::string, std::string>>;
    // The link is stored as its target, so the later spellings of a.so drop out.
    EXPECT_EQ(found({a, dir.path().native() + "//a.so", "~/b.so"}, drivers),
              (Found{{a.native(), std::string(kFromEnv)}, {b.native(), std::string(kFromToml)}}));
}

// A path is found only if it resolves to a regular file. An absent file, a literal '*', a named
// pipe, a device, a directory, a dangling link, a '~' path to nothing and a path with an embedded
// NUL are each listed as missing. The '~/gone.so' entry is reported with the '~' already expanded.
TEST_F(Discovery, PathsThatAreNoRegularFileAreMissingOnceWithTheirFirstSource) {
    const fs::path absent = dir.path() / "absent.so";
    const fs::path pipe = dir.path() / "pipe.so";
    tavrik_test::make_named_pipe(pipe);
    // The system would read this path only up to the NUL, which names a.so.
    const fs::path cut_short = a.native() + std::string("\0.evil", 6);
    const ScopedEnv env("TAVRIK_PKCS11_MODULE", absent.native() + ";" +
                                                    (dir.path() / "*.so").native() + ";" +
                                                    pipe.native() + ";/dev/null");
    // The NUL path is refused whole rather than being read up to the NUL, which would have found
    // a.so.
    const std::vector<fs::path> config_paths = {folder,      dangling,  absent,
                                                "~/gone.so", cut_short, a};
    // A "*" outside the known drivers is an ordinary character.
    using Found = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(found(config_paths), (Found{{a.native(), std::string(kFromToml)}}));
    using Missing = std::vector<std::pair<std::string, std::string_view>>;
    EXPECT_EQ(missing(config_paths), (Missing{
                                         {absent.native(), "TAVRIK_PKCS11_MODULE"},
                                         {(dir.path() / "*.so").native(), "TAVRIK_PKCS11_MODULE"},
                                         {pipe.native(), "TAVRIK_PKCS11_MODULE"},
                                         {"/dev/null", "TAVRIK_PKCS11_MODULE"},
                                         {folder.native(), "agent.toml"},
                                         {dangling.native(), "agent.toml"},
                                         {(dir.path() / "gone.so").native(), "agent.toml"},
                                         {cut_short.native(), "agent.toml"},
                                     }));
}

// Drivers are tried in table order, and each found path is listed under its driver's name. A '*'
// pattern expands to matching regular files sorted by byte value, so 'Ax.so' precedes 'ax.so', and
// '*x.so' also matches 'x.so'. The directory dirx.so and names such as x.so.txt drop out. A
// pattern matching nothing and a pattern in an unlistable folder add nothing. b.so, found by
// First, is not repeated for Second.
TEST_F(Discovery, KnownDriversInTableOrderWithWildcardsSortedByBytes) {
    // nullopt unsets the variable, so only the table contributes.
    const ScopedEnv env("TAVRIK_PKCS11_MODULE", std::nullopt);
    const fs::path drivers_dir = dir.path() / "drivers";
    fs::create_directory(drivers_dir);
    for (const char* name : {"bx.so", "ax.so", "Ax.so", "x.so.txt", "x.so"}) {
        dir.write("drivers/" + std::string(name), name);
    }
    fs::create_directory(drivers_dir / "dirx.so");
    // The table holds views: the texts must outlive it.
    const std::string pattern = (drivers_dir / "*x.so").native();
    const std::string unlistable = (dir.path() / "no-such-folder" / "*.so").native();
    const std::vector<KnownDriver> drivers = {
        {"First", "One", {pattern, b.native()}, false},
        {"Second", "Two", {"~/drivers/absent*.so", a.native(), b.native()}, true},
        {"Third", "Three", {unlistable}, false},
    };
    using Found = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(found({}, drivers), (Found{
                                      {(drivers_dir / "Ax.so").native(), "First"},
                                      {(drivers_dir / "ax.so").native(), "First"},
                                      {(drivers_dir / "bx.so").native(), "First"},
                                      {(drivers_dir / "x.so").native(), "First"},
                                      {b.native(), "First"},
                                      {a.native(), "Second [test]"},
                                  }));
}

// The names count down from 16999, so the expected order is insertion order and not sorted name
// order.
TEST_F(Discovery, ThousandsOfMissingPathsAreKeptWholeAndInOrder) {
    // Every path twice, under two spellings, and the environment's pieces
    // again in agent.toml: each is missing once, with its first source.
    std::vector<std::string> expected_paths;
    std::string pieces;
    std::vector<fs::path> config_paths;
    for (int i = 0; i < 17000; ++i) {
        const fs::path path = dir.path() / ("missing-" + std::to_string(16999 - i) + ".so");
        expected_paths.push_back(path.native());
        if (i < 1000) {
            // The first thousand paths go into both the environment text and the configured list,
            // so their source must stay the environment.
            pieces += path.native() + ";";
            config_paths.push_back(path);
        } else {
            config_paths.push_back(path);
            // Each later path is repeated with a doubled separator and a trailing slash. That
            // spelling must compare equal to the first one and be dropped.
            config_paths.push_back(dir.path().native() + "//" + path.filename().native() + "/");
        }
    }
    const ScopedEnv env("TAVRIK_PKCS11_MODULE", pieces);
    const auto list = missing_configured_modules(config_paths);
    ASSERT_EQ(list.size(), expected_paths.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list[i].path.native(), expected_paths[i]) << i;
        ASSERT_EQ(list[i].source, i < 1000 ? "TAVRIK_PKCS11_MODULE" : "agent.toml") << i;
    }
    // None of these paths exists, so nothing is found.
    EXPECT_TRUE(discover_modules(config_paths, {}).empty());
}

// module_label gives the last component and ignores one trailing separator. It falls back to the
// whole path for '/' and 'lib/..', and it replaces an invalid UTF-8 byte with U+FFFD. same_path
// compares component by component. Doubled and trailing separators do not matter there, but
// absolute against relative, letter case and a backslash do.
TEST(ModulePaths, LabelAndComponentComparison) {
    const std::vector<std::pair<fs::path, std::string>> labels = {
        {"/usr/lib/x.so", "x.so"}, {"lib/y.so/", "y.so"},
        {"z.so", "z.so"},          {"/", "/"},
        {"lib/..", "lib/.."},      {"bad\xff.so", "bad\xEF\xBF\xBD.so"},
    };
    for (const auto& [path, label] : labels) EXPECT_EQ(module_label(path), label) << path;

    EXPECT_TRUE(same_path("/usr//lib/x.so", "/usr/lib/x.so/"));
    EXPECT_FALSE(same_path("/usr/lib/x.so", "usr/lib/x.so"));
    EXPECT_FALSE(same_path("/usr/lib/X.so", "/usr/lib/x.so"));
    EXPECT_FALSE(same_path("/usr/lib\\x.so", "/usr/lib/x.so"));
    EXPECT_FALSE(same_path("/", ""));
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
