#include "core/protocol/json_unexpected.hpp"

#include <charconv>

#include "core/log/escaping.hpp"

namespace tavrik_sign_core::protocol {

std::string describe_null() {
    return "null";
}

std::string describe_boolean(bool value) {
    return value ? "boolean `true`" : "boolean `false`";
}

std::string describe_integer(std::string_view digits) {
    return "integer `" + std::string(digits) + "`";
}

std::string describe_float(double value) {
    // The shortest digits that read back as the same number, never in exponent
    // form, and always with a decimal point so that 1.0 does not read as 1.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text = ec == std::errc{} ? std::string(buffer, end) : std::string("?");
    if (text.find('.') == std::string::npos)
        text += ".0";
    return "floating point `" + text + "`";
}

std::string describe_string(std::string_view utf8) {
    return "string " + log::debug_text(utf8);
}

std::string describe_sequence() {
    return "sequence";
}

std::string describe_map() {
    return "map";
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

}  // namespace tavrik_sign_core::protocol
