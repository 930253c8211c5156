#include "core/protocol/json_unexpected.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <charconv>

namespace tavrik_sign_core::protocol {

namespace {

bool prints(UChar32 c) {
    if (c == U' ')
        return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

void append_unicode_escape(std::string& out, UChar32 c) {
    char digits[8];
    auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16).ptr;
    out += "\\u{";
    out.append(digits, end);
    out += '}';
}

}  // namespace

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
    std::string out = "string \"";
    for (std::int32_t i = 0, n = static_cast<std::int32_t>(utf8.size()); i < n;) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(utf8.data(), i, n, c);
        switch (c) {
            case U'\0':
                out += "\\0";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            default:
                break;
        }
        if (c < 0 || !prints(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
            append_unicode_escape(out, c < 0 ? 0xFFFD : c);
        } else {
            out.append(
                utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    out += '"';
    return out;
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
