#pragma once

// How a reading failure names the value it found and the value it expected:
// "invalid type: integer `5`, expected a string".

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrik_sign_core::protocol {

std::string describe_null();
std::string describe_boolean(bool value);
std::string describe_integer(std::string_view digits);
std::string describe_float(double value);
// The string in double quotes, with backslash escapes for quotes, backslashes
// and characters that do not print.
std::string describe_string(std::string_view utf8);
std::string describe_sequence();
std::string describe_map();

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);

}  // namespace tavrik_sign_core::protocol
