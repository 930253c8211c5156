#include <gtest/gtest.h>

#include "core/config/toml_frame.hpp"

namespace tavrik_sign_core::config {
namespace {

TEST(TomlFrame, ByteSpanStopsAtTheLineEndAndShowsAtLeastOneCaret) {
    const std::string source = "a = 1\r\nkey = \"é\" x\r\nlast";
    // The span runs past the line into the next one: carets stop before CRLF.
    EXPECT_EQ(frame_toml_error_at_bytes(source, 13, 30, "m"),
              "TOML parse error at line 2, column 7\n"
              "  |\n"
              "2 | key = \"é\" x\n"
              "  |       ^^^^^^\n"
              "m\n");
    // An empty span at the line's end still gets its caret.
    EXPECT_EQ(frame_toml_error_at_bytes(source, 5, 5, "m"),
              "TOML parse error at line 1, column 6\n"
              "  |\n"
              "1 | a = 1\n"
              "  |      ^\n"
              "m\n");
}

TEST(TomlFrame, PositionsCountCharactersAndMayLieBeyondTheText) {
    const std::string source = "é = [\n  \"ü\", 2\n";
    // Column 8 of line 2 is the "2" (the "ü" is two bytes, one character).
    EXPECT_EQ(frame_toml_error(source, {2, 8}, {2, 9}, "m"),
              "TOML parse error at line 2, column 8\n"
              "  |\n"
              "2 |   \"ü\", 2\n"
              "  |        ^\n"
              "m\n");
    // A region that spans lines is underlined to its first line's end.
    EXPECT_EQ(frame_toml_error(source, {1, 5}, {2, 9}, "m"),
              "TOML parse error at line 1, column 5\n"
              "  |\n"
              "1 | é = [\n"
              "  |     ^\n"
              "m\n");
    // The end of the file after its last line feed is an empty line 3.
    EXPECT_EQ(frame_toml_error(source, {3, 1}, {3, 1}, "m"),
              "TOML parse error at line 3, column 1\n"
              "  |\n"
              "3 | \n"
              "  | ^\n"
              "m\n");
}

TEST(TomlFrame, UnplacedFaultNamesItsKeyWhenItHasOne) {
    EXPECT_EQ(unplaced_toml_error("bad value", "a.b"), "bad value\nin `a.b`\n");
    EXPECT_EQ(unplaced_toml_error("bad value"), "bad value\n");
}

TEST(TomlValueDescription, NamesTheKindAndShowsScalars) {
    const auto table = parse_toml(
        "s = \"a\\tb\"\ni = -3\nf = 2.0\ng = -inf\nb = false\na = [1]\nt = {}\n"
        "d = 1979-05-27\n");
    ASSERT_TRUE(table.has_value()) << table.error();
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"s", "string \"a\\tb\""},
        {"i", "integer `-3`"},
        {"f", "floating point `2.0`"},
        {"g", "floating point `-inf`"},
        {"b", "boolean `false`"},
        {"a", "sequence"},
        {"t", "map"},
        {"d", "date"},
    };
    for (const auto& [key, description] : cases) {
        EXPECT_EQ(describe_toml_value(*table->get(key)), description) << key;
    }
}

}  // namespace
}  // namespace tavrik_sign_core::config
