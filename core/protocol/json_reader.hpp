#pragma once

// A strict JSON reader over a complete body. It keeps the byte offset where
// reading stopped, so that every failure names its line and column, and it
// offers the pieces the record readers are built from: tokens, strings,
// numbers, the cursors of arrays and objects, and skipping a value.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/json_error.hpp"

namespace tavrik_sign_core::protocol {

template <class T>
using Step = std::expected<T, JsonError>;

inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";

// A number as read: an integer that fits 64 bits, or a value kept as a double
// (a fraction, an exponent, -0, or an integer beyond 64 bits).
struct JsonNumber {
    enum class Kind { Unsigned, Negative, Float, LongInteger };
    Kind kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double float_value = 0;
    std::string_view literal;  // the number's text in the body

    // What a failure names when it found this number.
    std::string describe() const;
};

// Whether a value that begins with `b` is a number.
inline bool starts_number(unsigned char b) {
    return b == '-' || (b >= '0' && b <= '9');
}

class JsonReader {
  public:
    explicit JsonReader(std::string_view input) : input_(input) {}

    // Skips blanks, tabs, line feeds and carriage returns, then shows the next
    // byte without taking it.
    std::optional<unsigned char> skip_whitespace();
    void eat() { ++index_; }

    // A failure placed at the last byte taken, or including the next byte.
    JsonError error(std::string_view text) const;
    JsonError peek_error(std::string_view text) const;
    // Places a failure that does not know its place yet where the reader is.
    JsonError fix_position(JsonError failure) const;

    // The rest of a literal whose first byte has been taken ("ull" of null).
    Step<void> parse_ident(std::string_view rest);
    // A string whose opening quote has been taken: unescaped, valid UTF-8.
    Step<std::string> parse_string();
    // A number at its sign or first digit.
    Step<JsonNumber> parse_signed_number();
    // Skips any one value without keeping it and without a nesting limit.
    Step<void> skip_value();

    // The type error for the value at the reader: a scalar is taken so that
    // the failure can name it; an array or object is named without reading it.
    JsonError invalid_type(std::string_view expected);

    // Counts one level of nesting; the 128th level is refused.
    Step<void> enter_nesting();
    void leave_nesting() { ++remaining_depth_; }

    // Array and object cursors: whether another element or key follows, with
    // the comma before it taken. `first` is true until the first answer.
    Step<bool> has_next_element(bool& first);
    Step<bool> has_next_key(bool& first);
    // The key at a quote (taken here), and the colon after it.
    Step<std::string> parse_key();
    Step<void> parse_colon();
    // The closing bracket or brace of an array or object whose reading ended.
    Step<void> end_sequence();
    Step<void> end_object();
    // Nothing but white space may follow the last value.
    Step<void> end_of_input();

  private:
    struct Position {
        std::size_t line;
        std::size_t column;
    };
    Position position_of(std::size_t offset) const;
    std::optional<unsigned char> peek() const;
    unsigned char peek_or_null() const;
    std::optional<unsigned char> next();
    JsonError error_at(std::size_t offset, std::string_view text) const;

    Step<JsonNumber> parse_number(bool positive);
    Step<bool> has_next_member(bool& first, unsigned char close, std::string_view eof_text,
                               std::string_view comma_or_end);
    void skip_plain_run();
    Step<void> parse_escape(std::string& out);
    Step<void> parse_unicode_escape(std::string& out);
    Step<std::uint16_t> decode_hex_escape();
    Step<void> skip_string();
    Step<void> skip_escape();
    Step<void> skip_number();
    Step<void> skip_fraction();
    Step<void> skip_exponent();
    Step<JsonNumber> parse_fraction_and_exponent(std::size_t start, bool positive,
                                                 bool nonzero_digits);
    Step<JsonNumber> parse_exponent(std::size_t start, bool positive, bool nonzero_digits);
    Step<JsonNumber> float_from_literal(std::size_t start, bool positive);

    std::string_view input_;
    std::size_t index_ = 0;
    int remaining_depth_ = 128;
};

}  // namespace tavrik_sign_core::protocol
