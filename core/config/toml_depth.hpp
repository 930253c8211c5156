#pragma once

// How deep the keys of a TOML document reach, found before the TOML reader
// sees the text. The reader builds one table per key part and then walks its
// tree recursively, so a key thousands of parts deep (a dotted key, a table
// header) would exhaust the stack; its own nesting limit counts only arrays
// and inline tables.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrik_sign_core::config {

// The deepest a key part may lie: the parts of the table header, of the
// enclosing keys and its own, plus one for each enclosing array, an array of
// tables that a header declared included.
inline constexpr std::size_t kMaxKeyDepth = 128;

// The bytes [begin, end) of a key part.
struct KeySpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The first key part, in file order, that lies deeper than kMaxKeyDepth.
// Strings and comments are skipped as the reader skips them; what follows a
// syntax fault may be read loosely, since the reader stops at the fault.
std::optional<KeySpan> first_key_too_deep(std::string_view source);

}  // namespace tavrik_sign_core::config
