#pragma once

#include <string>
#include <string_view>

namespace tavrik_sign_core::util {

bool is_valid_utf8(std::string_view bytes);
// Decodes bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Removes leading and trailing Unicode White_Space from valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tavrik_sign_core::util
