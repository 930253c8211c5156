#pragma once

// The error text of the TOML reader, shared by every TOML file the agent reads.
// Placed faults are framed with the line of the source and carets under the
// faulty bytes:
//
//     TOML parse error at line 2, column 5
//       |
//     2 | a = 2
//       |     ^
//     <message>
//
// A long line is shown only 80 characters either side of the column, each
// cut marked with "…". Every line ends with a line feed.

#include <toml++/toml.h>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_sign_core::config {

// How many characters a quoted line shows either side of the fault's column.
inline constexpr std::size_t kFrameContextCharacters = 80;

// A place in the source, both counted from 1; the column counts characters.
struct TextPosition {
    std::size_t line = 0;
    std::size_t column = 0;
};

// The framed text for the bytes [begin, end) of `source`. The frame shows the
// line holding `begin`; the carets stop at that line's end, and there is at
// least one.
std::string frame_toml_error_at_bytes(std::string_view source, std::size_t begin, std::size_t end,
                                      std::string_view message);

// The same frame for a region given as positions (the end exclusive), as the
// TOML reader reports them: counted after a leading byte-order mark, which the
// frame leaves out.
std::string frame_toml_error(std::string_view source, TextPosition begin, TextPosition end,
                             std::string_view message);

// The text of a fault whose place is unknown: the message, then "in `key`"
// when the fault lies under a key (`key_path` dotted, empty for none).
std::string unplaced_toml_error(std::string_view message, std::string_view key_path = {});

// The error text of a fault at `where` in `source`: framed when the region is
// known, otherwise the unplaced form naming `key_path`.
std::string toml_fault_text(std::string_view source, std::string_view message,
                            const toml::source_region& where, std::string_view key_path = {});

// The document as a table, or the reader's syntax error as framed text. A key
// nested deeper than kMaxKeyDepth is refused, framed at its first part too
// deep, before the reader sees the text.
std::expected<toml::table, std::string> parse_toml(std::string_view source);

// How a value found where another kind was expected is described: "string \"…\"",
// "integer `…`", "floating point `…`", "boolean `…`", "sequence", "map".
std::string describe_toml_value(const toml::node& node);

// "invalid type: <the value's description>, expected <expected>".
std::string invalid_type_message(const toml::node& node, std::string_view expected);

// The entries of a table in the order of the file: the reader keeps them sorted
// by name, but the first fault in the file is the one to report.
std::vector<std::pair<const toml::key*, const toml::node*>> entries_in_file_order(
    const toml::table& table);

}  // namespace tavrik_sign_core::config
