#include "core/log/escaping.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace tavrik_sign_core::log {
namespace {

TEST(ShownText, EscapesTerminalControlsAndLineEndsOnlyWhenAsked) {
    struct Case {
        std::string_view text;
        std::string_view kept;     // several lines allowed
        std::string_view escaped;  // one line
    };
    const Case cases[] = {
        {"\x1b]0;título\x07", "\\x1b]0;título\\x07", "\\x1b]0;título\\x07"},
        {"\x08\x0c\x7f\u009b", "\\x08\\x0c\\x7f\\u{9b}", "\\x08\\x0c\\x7f\\u{9b}"},
        {"um\ndois\r\n", "um\ndois\r\n", "um\\ndois\\r\\n"},
        {"tab\tsegue", "tab\tsegue", "tab\\tsegue"},
        // Every other C0 control, NUL included: on a report's line it would
        // switch character sets (SO, SI), move the cursor (VT) or cut the text.
        {std::string_view("a\0b\x01\x05\x0b\x0e\x0f\x1f", 9),
         std::string_view("a\0b\x01\x05\x0b\x0e\x0f\x1f", 9),
         "a\\x00b\\x01\\x05\\x0b\\x0e\\x0f\\x1f"},
        // The bidirectional controls, which reorder what a person reads.
        {"\u202a\u202b\u202c\u202d\u202e|\u2066\u2067\u2068\u2069",
         "\u202a\u202b\u202c\u202d\u202e|\u2066\u2067\u2068\u2069",
         "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}|\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        // Their neighbours are ordinary characters.
        {"\u2010\u202f\u2065\u206a \u200f", "\u2010\u202f\u2065\u206a \u200f",
         "\u2010\u202f\u2065\u206a \u200f"},
        {"C:\\caminho \"ação\"", "C:\\caminho \"ação\"", "C:\\caminho \"ação\""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_text(c.text, LineEnds::Keep), c.kept) << c.text;
        EXPECT_EQ(shown_text(c.text, LineEnds::Escape), c.escaped) << c.text;
    }
    // Bytes that are not UTF-8 are no control; they pass as they are.
    EXPECT_EQ(shown_text("a\xff", LineEnds::Escape), "a\xff");
}

TEST(LogDebugText, QuotesAndEscapes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", R"("")"},
        {"C:\\dir\\\"x\"", R"("C:\\dir\\\"x\"")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string_view("\0", 1), R"("\0")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        {"it's", R"("it's")"},
        {"São Paulo — ação ✓ 😀", "\"São Paulo — ação ✓ 😀\""},
        // Characters without a glyph of their own, and combining marks.
        {"\u0085\u00a0\u00ad", R"("\u{85}\u{a0}\u{ad}")"},
        {"\u200b\u2028\u2029\u3000\ue000", R"("\u{200b}\u{2028}\u{2029}\u{3000}\u{e000}")"},
        {"e\u0301", R"("e\u{301}")"},
        {"\U000e0001\U0010fffd", R"("\u{e0001}\u{10fffd}")"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(debug_text(text), shown) << text;
    EXPECT_EQ(debug_text("a\xff"), "\"a\uFFFD\"");
}

}  // namespace
}  // namespace tavrik_sign_core::log
