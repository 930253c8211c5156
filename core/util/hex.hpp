#pragma once

// Hexadecimal digits, both ways: the one table of each case and the one digit
// reader that the URL, JSON and certificate code share.

#include <string_view>

namespace tavrik_sign_core::util {

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// The value of one hexadecimal digit of either case; -1 for any other byte,
// those of UTF-8 sequences included.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace tavrik_sign_core::util
