// Keys nested too deep for the TOML reader are refused before it sees them;
// everything up to the bound parses, and dots that are no key separators
// (strings, comments, numbers, dates) count for nothing.

#include <gtest/gtest.h>

#include <string>

#include "core/config/toml_depth.hpp"
#include "core/config/toml_frame.hpp"

namespace tavrik_sign_core::config {
namespace {

// `count` copies of `part` joined by `separator`.
std::string joined(std::size_t count, const std::string& part, const std::string& separator = ".") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i > 0 ? separator : "") + part;
    return text;
}

// The text of the key part that lies too deep, or "" when none does.
std::string part_too_deep(const std::string& source) {
    const auto part = first_key_too_deep(source);
    return part ? source.substr(part->begin, part->end - part->begin) : "";
}

TEST(TomlKeyDepth, CountsHeaderPartsEnclosingKeysAndArrays) {
    const std::size_t max = kMaxKeyDepth;
    struct Row {
        std::string what;
        std::string source;
        std::string too_deep;  // the part refused, "" for none
    };
    const std::vector<Row> rows = {
        {"dotted key at the bound", joined(max - 1, "x") + ".last = 1\n", ""},
        {"dotted key past the bound", joined(max, "x") + ".over = 1\n", "over"},
        {"blanks and quoted parts", joined(max, "'q'", " . ") + " . \"o.v\" = 1\n", "\"o.v\""},
        {"table header past the bound", "[" + joined(max, "x") + ".over]\n", "over"},
        {"array-of-tables header", "[[" + joined(max, "x") + ".over]]\n", "over"},
        {"header and key together", "[" + joined(max - 2, "x") + "]\ny.z.over = 1\n", "over"},
        {"a later header starts afresh",
         "[" + joined(max - 1, "x") + "]\n[other]\n" + joined(max - 2, "y") + " = 1\n", ""},
        {"keys of enclosing inline tables",
         joined(max / 2, "a.b = {", " ") + "over = 1" + std::string(max / 2, '}') + "\n", "over"},
        {"each enclosing array one more", joined(max - 2, "x") + " = [{y = 1}, [{over = 2}]]\n",
         "over"},
        {"inline tables within arrays across lines",
         joined(max - 4, "x") +
             " = [\n  # a comment\n  {a = [{b = 1}]},\n  {c.d = [{over = 2}]},\n]\n",
         "over"},
        {"closed brackets give their depth back",
         joined(max - 2, "x") + " = [[1], {a = 1}, {b = 2}]\n", ""},
        {"dots in strings, comments, numbers and dates",
         "a = \"" + joined(500, "s") + "\"\nb = '" + joined(500, "s") + "'\n# " + joined(500, "c") +
             "\nc = \"\"\"\n" + joined(500, "m") + " = 1\n\\\"\"\"\"\"\n" + "d = '''" +
             joined(500, "l") + "'''\ne = [1.5, 1979-05-27 07:32:00.25, {f = 2.5}]\n",
         ""},
    };
    for (const Row& row : rows) EXPECT_EQ(part_too_deep(row.source), row.too_deep) << row.what;
}

// The headers [[t]], [[t.t]], ... down to `parts` parts: each part below
// the first lies two levels under the one before, a table and its array.
std::string arrays_of_tables(std::size_t parts) {
    std::string source;
    for (std::size_t i = 1; i <= parts; ++i) source += "[[" + joined(i, "t") + "]]\n";
    return source;
}

TEST(TomlKeyDepth, CountsArraysOfTablesLikeTables) {
    const std::size_t half = kMaxKeyDepth / 2;
    struct Row {
        std::string what;
        std::string source;
        std::string too_deep;  // the part refused, "" for none
    };
    const std::vector<Row> rows = {
        {"deepest array-of-tables header", arrays_of_tables(half), ""},
        {"one array of tables more",
         arrays_of_tables(half) + "[[" + joined(half, "t") + ".over]]\n", "over"},
        {"a key in the deepest element", arrays_of_tables(half) + "over = 1\n", "over"},
        {"a table below arrays of tables",
         arrays_of_tables(half) + "[" + joined(half, "t") + ".over]\n", "over"},
        {"quoted and escaped names of the same tables",
         arrays_of_tables(half) + "[['t'." + joined(half - 1, "\"\\u0074\"") + ".over]]\n", "over"},
        {"keys of an earlier element",
         arrays_of_tables(half - 1) + "k.l.over = 1\n" + arrays_of_tables(half), "over"},
        {"deepest key of an earlier element",
         arrays_of_tables(half - 1) + "k.l = 1\n" + arrays_of_tables(half), ""},
        {"plain tables of the same names count once",
         "[" + joined(kMaxKeyDepth - 1, "t") + "]\n[[" + joined(kMaxKeyDepth - 1, "t") +
             ".last]]\n",
         ""},
        {"arrays of tables elsewhere do not count",
         arrays_of_tables(half) + "[" + joined(kMaxKeyDepth - 1, "u") + ".t]\n", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(part_too_deep(row.source), row.too_deep) << row.what;
}

TEST(TomlKeyDepth, RefusedKeyIsFramedAtItsFirstPartTooDeep) {
    // Fifty thousand levels would exhaust the reader's stack.
    const std::string source = "# deep\n" + joined(50000, "x") + " = 1\n";
    const auto parsed = parse_toml(source);
    ASSERT_FALSE(parsed.has_value());
    // The line is shown 80 characters either side of the column.
    const std::string shown = joined(50000, "x").substr(256 - 80, 161);
    EXPECT_EQ(parsed.error(),
              "TOML parse error at line 2, column 257\n"
              "  |\n"
              "2 | \u2026" +
                  shown +
                  "\u2026\n"
                  "  |" +
                  std::string(82, ' ') +
                  "^\n"
                  "key nested more than 128 levels deep\n");
}

TEST(TomlKeyDepth, DeepestDocumentAllowedStillParses) {
    // The deepest key below arrays of tables; the reader's own limit lets
    // 256 arrays nest below it.
    std::string source = arrays_of_tables(kMaxKeyDepth / 2 - 1);
    source += "k.l = " + std::string(256, '[') + std::string(256, ']') + "\n";
    const auto parsed = parse_toml(source);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().substr(0, 200);
}

}  // namespace
}  // namespace tavrik_sign_core::config
