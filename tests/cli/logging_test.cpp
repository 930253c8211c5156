/*
 * Checks how the CLI builds its log filter. A verbosity count picks a built-in filter text, and an
 * optional variable value replaces that filter only when every directive in it is valid. A
 * separate check decides colour from the value passed to logging_color, where only a non-empty
 * text turns it off.
 */
#include "cli/logging.hpp"

#include <gtest/gtest.h>

namespace tavrik_sign {
namespace {

using tavrik_sign_core::log::Level;

// Counts 0 and 1 give warn and info, and every count from 2 up, 255 included, gives debug. The
// built-in filter always names both crates at the same level.
TEST(LoggingSetUp, BuiltInFilterFromVerboseCount) {
    const std::pair<std::uint8_t, std::string_view> cases[] = {
        {0, "tavrik_sign_core=warn,tavrik_sign=warn"},
        {1, "tavrik_sign_core=info,tavrik_sign=info"},
        {2, "tavrik_sign_core=debug,tavrik_sign=debug"},
        {3, "tavrik_sign_core=debug,tavrik_sign=debug"},
        {255, "tavrik_sign_core=debug,tavrik_sign=debug"},
    };
    for (const auto& [verbose, text] : cases) EXPECT_EQ(builtin_filter_text(verbose), text);
    // No count reaches TRACE.
    EXPECT_FALSE(logging_filter(255, std::nullopt).enabled(Level::Trace, "tavrik_sign_core"));
}

struct Probe {
    Level level;
    std::string_view target;
};

// Returns one answer per probe, in the order listed. The last target, curl, belongs to neither
// crate, so only a directive that names it can enable it.
std::vector<bool> decisions(const tavrik_sign_core::log::Filter& filter) {
    const Probe probes[] = {{Level::Error, "tavrik_sign_core::flow"},
                            {Level::Warn, "tavrik_sign_core::pkcs11::provider"},
                            {Level::Info, "tavrik_sign_core::flow"},
                            {Level::Debug, "tavrik_sign::app"},
                            {Level::Trace, "tavrik_sign_core::config"},
                            {Level::Error, "curl"}};
    std::vector<bool> result;
    for (const auto& probe : probes) result.push_back(filter.enabled(probe.level, probe.target));
    return result;
}

TEST(LoggingSetUp, VariableReplacesBuiltInFilterOnlyWhenValid) {
    const std::vector<bool> builtin_warn = {true, true, false, false, false, false};
    const std::vector<bool> nothing(6, false);
    EXPECT_EQ(decisions(logging_filter(0, std::nullopt)), builtin_warn);
    // An invalid directive anywhere falls back to the built-in filter.
    EXPECT_EQ(decisions(logging_filter(0, "tavrik_sign_core=trace,bad=loud")), builtin_warn);
    // A lone "=" is not a valid directive, so the count-2 built-in debug filter applies: every
    // probe passes except the trace probe and curl.
    EXPECT_EQ(decisions(logging_filter(2, "=")),
              (std::vector<bool>{true, true, true, true, false, false}));
    // An empty value writes nothing, whatever the count.
    EXPECT_EQ(decisions(logging_filter(2, "")), nothing);
    // Valid directives alone decide; the count plays no part.
    EXPECT_EQ(decisions(logging_filter(2, "tavrik_sign_core::config=trace")),
              (std::vector<bool>{false, false, false, false, true, false}));
    // The expected answers show that tavrik_sign=info also admits the tavrik_sign_core targets at
    // info and above. The debug probe on tavrik_sign::app is still refused, and curl=error admits
    // curl's error.
    EXPECT_EQ(decisions(logging_filter(0, "curl=error,tavrik_sign=info")),
              (std::vector<bool>{true, true, true, false, false, true}));
}

// An empty value counts the same as an unset one, so colour stays on.
TEST(LoggingSetUp, ColourUnlessNoColorHasText) {
    EXPECT_TRUE(logging_color(std::nullopt));
    EXPECT_TRUE(logging_color(""));
    EXPECT_FALSE(logging_color("1"));
    EXPECT_FALSE(logging_color("0"));
}

}  // namespace
}  // namespace tavrik_sign
