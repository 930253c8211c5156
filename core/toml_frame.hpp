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
// Every line ends with a line feed.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrik_sign_core::config {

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
// TOML reader reports them.
std::string frame_toml_error(std::string_view source, TextPosition begin, TextPosition end,
                             std::string_view message);

// The text of a fault whose place is unknown: the message, then "in `key`"
// when the fault lies under a key (`key_path` dotted, empty for none).
std::string unplaced_toml_error(std::string_view message, std::string_view key_path = {});

}  // namespace tavrik_sign_core::config
