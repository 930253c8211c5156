#pragma once

#include <string>
#include <string_view>

namespace tavrik_sign_core::util {

bool is_valid_utf8(std::string_view bytes);
// The UTF-8 sequence that starts at byte `at` of `bytes`: its length when it
// is valid, else the length of its maximal invalid prefix (at least one
// byte), the unit that one U+FFFD replaces.
struct Utf8Sequence {
    std::size_t length = 0;
    bool valid = false;
};
Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at);
// Decodes bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Appends the UTF-8 encoding of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code);
// Removes leading and trailing Unicode White_Space from valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tavrik_sign_core::util
