/*
 * Pretty-printing JSON writer streaming into a `TextOutput`. A stack of levels records, for each
 * open object or array, which of the two it is and whether it is still empty; that decides commas,
 * line feeds and the two-space indent per depth. Callers must pair each begin with its end and,
 * inside an object, call `key` before each value, since only array elements start their own line.
 * Strings are escaped by copying plain runs whole and replacing invalid UTF-8.
 */
#include "cli/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/util/base64.hpp"
#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign {

namespace {

// The UTF-8 form of U+FFFD, the replacement character.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// What starts a line of a member or an element at any depth up to 32: the
// separator, the line feed and the indentation.
constexpr std::string_view kLineStart =
    ",\n                                                                ";

enum class ByteKind : std::uint8_t { Plain, Escaped, NonAscii };

// Bytes 0x80 and up are non-ASCII, those below 0x20 plus the quote and the backslash need
// escaping, and the rest stay Plain, the zero value (0x7F included).
constexpr std::array<ByteKind, 256> make_byte_kinds() {
    std::array<ByteKind, 256> kinds{};
    for (std::size_t c = 0; c < 256; ++c) {
        if (c >= 0x80)
            kinds[c] = ByteKind::NonAscii;
        else if (c < 0x20 || c == '"' || c == '\\')
            kinds[c] = ByteKind::Escaped;
    }
    return kinds;
}
constexpr auto kByteKinds = make_byte_kinds();

// Whether any of the eight bytes in `word` is not plain: a control
// character, the quote, the backslash, or a byte of a non-ASCII character.
constexpr bool has_special_byte(std::uint64_t word) {
    // Bit tricks over eight bytes at once: XOR with a repeated byte zeroes matching bytes,
    // `has_zero` flags zero bytes, and `below_space` flags bytes under 0x20 by borrow. A hit only
    // stops the word scan; `plain_prefix` then checks byte by byte.
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    const std::uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHighs;
    return ((word & kHighs) | below_space | has_zero(word ^ ('"' * kOnes)) |
            has_zero(word ^ ('\\' * kOnes))) != 0;
}

// The length of the plain run at the start of `text`.
std::size_t plain_prefix(std::string_view text) {
    std::size_t at = 0;
    // `memcpy` reads eight bytes without any alignment need. For 20 plain bytes, words at 0 and 8
    // pass, `at` reaches 16, and the byte loop ends at 20.
    for (std::uint64_t word; at + 8 <= text.size(); at += 8) {
        std::memcpy(&word, text.data() + at, 8);
        if (has_special_byte(word))
            break;
    }
    while (at < text.size() && kByteKinds[static_cast<unsigned char>(text[at])] == ByteKind::Plain)
        ++at;
    return at;
}

// The escape of a control character, the quote or the backslash.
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
    static constexpr std::string_view kHex = tavrik_sign_core::util::kLowerHexDigits;
    spelled[0] = '\\';
    spelled[1] = 'u';
    spelled[2] = '0';
    spelled[3] = '0';
    spelled[4] = kHex[c >> 4];
    spelled[5] = kHex[c & 0x0F];
    return {spelled, 6};
}

}  // namespace

// A separated line starts with ",\n", otherwise "\n", then 2 × depth spaces. The indent is capped
// at the spaces in `kLineStart`, and deeper levels get the remainder in further chunks.
void JsonWriter::line_start(std::size_t depth, bool separated) {
    const std::size_t spaces = 2 * depth;
    const std::size_t shown = std::min(spaces, kLineStart.size() - 2);
    out_.write(separated ? kLineStart.substr(0, 2 + shown) : kLineStart.substr(1, 1 + shown));
    for (std::size_t left = spaces - shown; left > 0;) {
        const std::size_t now = std::min(left, kLineStart.size() - 2);
        out_.write(kLineStart.substr(2, now));
        left -= now;
    }
}

// The first member of a level gets no comma; the indent depth is the number of open levels, one
// deeper than the bracket itself.
void JsonWriter::next_line() {
    Level& level = levels_.back();
    line_start(levels_.size(), !level.empty);
    level.empty = false;
}

// Only array elements break their line; an object's value follows its key's ": ", and a top-level
// value gets no prefix.
void JsonWriter::before_value() {
    if (!levels_.empty() && levels_.back().is_array)
        next_line();
}

void JsonWriter::begin(char bracket, bool is_array) {
    before_value();
    out_.put(bracket);
    levels_.push_back(Level{is_array, true});
}

// An empty container closes on its own line, as "{}" or "[]"; otherwise the bracket goes on a new
// line at the parent's depth. A level must be open.
void JsonWriter::end(char bracket) {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty)
        line_start(levels_.size(), false);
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

// `run` marks the first byte not yet written, so plain bytes and valid UTF-8 accumulate and are
// copied in one write. For a"b: at 1 the writer emits "a" and the quote's escape, `run` becomes 2,
// and the tail "b" is written last.
void JsonWriter::escaped(std::string_view text) {
    out_.put('"');
    // Runs of characters that stand for themselves are copied whole.
    std::size_t run = 0;
    for (std::size_t at = plain_prefix(text); at < text.size();
         at += plain_prefix(text.substr(at))) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (kByteKinds[c] == ByteKind::NonAscii) {
            const auto sequence = tavrik_sign_core::util::utf8_sequence_at(text, at);
            // The bytes the sequence spans, as `utf8_sequence_at` measures them, become one
            // replacement character; a valid sequence stays in the run.
            if (!sequence.valid) {
                out_.write(text.substr(run, at - run));
                out_.write(kReplacement);
                run = at + sequence.length;
            }
            at += sequence.length;
        } else {
            char spelled[6];
            out_.write(text.substr(run, at - run));
            out_.write(escape_of(c, spelled));
            run = ++at;
        }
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

// Writes the text unescaped between quotes, so it must hold nothing that needs escaping.
JsonWriter& JsonWriter::plain_string(std::string_view text) {
    before_value();
    out_.put('"');
    out_.write(text);
    out_.put('"');
    return *this;
}

// Reserves the encoded length plus two quotes and encodes in place; `base64_encode_to` returns the
// end, where the closing quote goes.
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
    // digits10 + 1 is 20 for uint64, enough for 18446744073709551615, so `to_chars` always fits.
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

// Adds only the final line feed; it does not check that every level has been closed.
void JsonWriter::end_document() {
    out_.put('\n');
}

}  // namespace tavrik_sign
