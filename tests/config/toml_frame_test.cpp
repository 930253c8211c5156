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

// `count` copies of `text`.
std::string repeated(const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

TEST(TomlFrame, LongLineIsShownEightyCharactersEitherSideOfTheColumn) {
    struct Row {
        std::string what;
        std::string source;
        std::size_t begin, end;  // the faulty bytes
        std::size_t column;
        std::string shown;  // the quoted line after "1 | "
        std::string under;  // the caret line after "  |"
    };
    const std::string a80 = repeated("a", 80), b80 = repeated("b", 80);
    const std::string e80 = repeated("é", 80);
    const std::vector<Row> rows = {
        {"just fits", a80 + "X" + b80, 80, 81, 81, a80 + "X" + b80, std::string(81, ' ') + "^"},
        {"cut on both sides", "a" + a80 + "X" + b80 + "b", 81, 82, 82, "…" + a80 + "X" + b80 + "…",
         std::string(82, ' ') + "^"},
        {"characters, not bytes", "é" + e80 + "X" + e80 + "é", 162, 163, 82,
         "…" + e80 + "X" + e80 + "…", std::string(82, ' ') + "^"},
        {"carets stop with the shown text", "X" + b80 + repeated("b", 1000), 0, 1081, 1,
         "X" + b80 + "…", " " + std::string(81, '^')},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(frame_toml_error_at_bytes(row.source, row.begin, row.end, "m"),
                  "TOML parse error at line 1, column " + std::to_string(row.column) +
                      "\n  |\n1 | " + row.shown + "\n  |" + row.under + "\nm\n")
            << row.what;
    }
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
