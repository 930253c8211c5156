#include "cli/json_writer.hpp"

#include <charconv>
#include <limits>

#include "core/util/base64.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kSpaces = "                                ";

// The escape of an ASCII byte, or empty when it stands for itself.
std::string_view escape_of(unsigned char c, char (&spelled)[6]) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            break;
    }
    if (c >= 0x20)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    spelled[0] = '\\';
    spelled[1] = 'u';
    spelled[2] = '0';
    spelled[3] = '0';
    spelled[4] = kHex[c >> 4];
    spelled[5] = kHex[c & 0x0F];
    return {spelled, 6};
}

}  // namespace

void JsonWriter::indent(std::size_t depth) {
    for (std::size_t spaces = 2 * depth; spaces > 0;) {
        const std::size_t now = std::min(spaces, kSpaces.size());
        out_.write(kSpaces.substr(0, now));
        spaces -= now;
    }
}

void JsonWriter::next_line() {
    Level& level = levels_.back();
    out_.write(level.empty ? std::string_view("\n") : std::string_view(",\n"));
    level.empty = false;
    indent(levels_.size());
}

void JsonWriter::before_value() {
    if (!levels_.empty() && levels_.back().is_array)
        next_line();
}

void JsonWriter::begin(char bracket, bool is_array) {
    before_value();
    out_.put(bracket);
    levels_.push_back(Level{is_array, true});
}

void JsonWriter::end(char bracket) {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) {
        out_.put('\n');
        indent(levels_.size());
    }
    out_.put(bracket);
}

JsonWriter& JsonWriter::begin_object() {
    begin('{', false);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    end('}');
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    begin('[', true);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    end(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    next_line();
    escaped(name);
    out_.write(": ");
    return *this;
}

void JsonWriter::escaped(std::string_view text) {
    out_.put('"');
    // Runs of characters that stand for themselves are copied whole.
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const auto sequence = tavrik_sign_core::util::utf8_sequence_at(text, at);
            if (!sequence.valid) {
                out_.write(text.substr(run, at - run));
                out_.write(kReplacement);
                run = at + sequence.length;
            }
            at += sequence.length;
            continue;
        }
        char spelled[6];
        const std::string_view escape = escape_of(c, spelled);
        if (!escape.empty()) {
            out_.write(text.substr(run, at - run));
            out_.write(escape);
            run = at + 1;
        }
        ++at;
    }
    out_.write(text.substr(run));
    out_.put('"');
}

JsonWriter& JsonWriter::string(std::string_view text) {
    before_value();
    escaped(text);
    return *this;
}

JsonWriter& JsonWriter::string_or_null(const std::optional<std::string>& text) {
    return text ? string(*text) : null();
}

JsonWriter& JsonWriter::plain_string(std::string_view text) {
    before_value();
    out_.put('"');
    out_.write(text);
    out_.put('"');
    return *this;
}

JsonWriter& JsonWriter::base64(std::span<const std::uint8_t> bytes) {
    before_value();
    out_.write_in_place(tavrik_sign_core::util::base64_length(bytes.size()) + 2, [&](char* at) {
        *at++ = '"';
        *tavrik_sign_core::util::base64_encode_to(bytes, at) = '"';
    });
    return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
    before_value();
    char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    before_value();
    out_.write(value ? std::string_view("true") : std::string_view("false"));
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_.write("null");
    return *this;
}

void JsonWriter::end_document() {
    out_.put('\n');
}

}  // namespace tavrik_sign
