/*
 * Reads strict JSON from one complete body by moving a single byte offset forward, and turns that
 * offset into a line and column whenever a step fails. Strings are collected as unescaped slices
 * plus decoded escapes, then checked as UTF-8 once the closing quote is reached. Numbers are
 * scanned by hand to check their grammar and to keep 64-bit integers exact; anything with a
 * fraction or exponent, or too wide for 64 bits, goes through std::from_chars on its own literal.
 * Callers walk arrays and objects with the cursor methods (has_next_element or has_next_key,
 * parse_key, parse_colon, then end_sequence or end_object), bracketed by enter_nesting and
 * leave_nesting. skip_value walks any value with its own stack of open brackets.
 */
#include "core/protocol/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "core/protocol/json_unexpected.hpp"
#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::protocol {

namespace {

constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(unsigned char b) {
    return b >= '0' && b <= '9';
}

bool is_json_whitespace(unsigned char b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\r';
}

// Stops a string scan: the closing quote, an escape, or a control character.
bool ends_plain_run(unsigned char b) {
    // Bytes from 0x80 up are not below 0x20, so multi-byte UTF-8 sequences pass through as plain
    // bytes and are only checked when the string closes.
    return b == '"' || b == '\\' || b < 0x20;
}

// The decimal order of magnitude of a number literal that does not fit a
// double: positive when it is too large, otherwise it is too small.
long long decimal_magnitude(std::string_view literal) {
    // The minus sign is skipped. Integer digits count from the first nonzero one, leading fraction
    // zeros count down, and the exponent is added. For "0.0001e-400" that is -3 from the zeros,
    // then -400, giving -403 (too small). For "1e400" it is 1 + 400 = 401 (too large).
    std::size_t i = literal.starts_with('-') ? 1 : 0;
    long long magnitude = 0;
    bool significant = false;
    for (; i < literal.size() && is_digit(literal[i]); ++i) {
        if (literal[i] != '0')
            significant = true;
        if (significant)
            ++magnitude;
    }
    if (i < literal.size() && literal[i] == '.') {
        for (++i; i < literal.size() && is_digit(literal[i]); ++i) {
            if (significant)
                continue;
            if (literal[i] != '0')
                significant = true;
            else
                --magnitude;
        }
    }
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        ++i;
        bool negative = i < literal.size() && literal[i] == '-';
        if (i < literal.size() && (literal[i] == '-' || literal[i] == '+'))
            ++i;
        long long exponent = 0;
        for (; i < literal.size() && is_digit(literal[i]); ++i) {
            // Clamping the exponent at 10^12 keeps this accumulation, and the sum with the digit
            // count, well inside long long for any length of exponent.
            exponent = std::min(exponent * 10 + (literal[i] - '0'), 1'000'000'000'000LL);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

}  // namespace

std::string JsonNumber::describe() const {
    if (kind == Kind::Float)
        return describe_float(float_value);
    return describe_integer(literal);
}

// ---- positions and failures

JsonReader::Position JsonReader::position_of(std::size_t offset) const {
    std::string_view before = input_.substr(0, offset);
    std::size_t last_line_feed = before.rfind('\n');
    // The column is counted in bytes from the start of the line, not in characters.
    std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
    std::size_t lines = static_cast<std::size_t>(
        std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    return {lines + 1, offset - line_start};
}

JsonError JsonReader::error_at(std::size_t offset, std::string_view text) const {
    Position p = position_of(offset);
    return JsonError(std::string(text), p.line, p.column);
}

JsonError JsonReader::error(std::string_view text) const {
    return error_at(index_, text);
}

JsonError JsonReader::peek_error(std::string_view text) const {
    // Moves the offset one byte past the byte being looked at, clamped to the end of the body, so
    // the failure includes that byte.
    return error_at(std::min(input_.size(), index_ + 1), text);
}

JsonError JsonReader::fix_position(JsonError failure) const {
    if (failure.has_position())
        return failure;
    return error(failure.text());
}

// ---- bytes

std::optional<unsigned char> JsonReader::peek() const {
    if (index_ >= input_.size())
        return std::nullopt;
    return static_cast<unsigned char>(input_[index_]);
}

unsigned char JsonReader::peek_or_null() const {
    // At the end of the body this gives 0, which is never a digit, quote, sign or bracket, so the
    // scanning loops stop there without a separate end check.
    return peek().value_or(0);
}

std::optional<unsigned char> JsonReader::next() {
    auto b = peek();
    if (b)
        ++index_;
    return b;
}

std::optional<unsigned char> JsonReader::skip_whitespace() {
    while (index_ < input_.size() &&
           is_json_whitespace(static_cast<unsigned char>(input_[index_]))) {
        ++index_;
    }
    return peek();
}

Step<void> JsonReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        // Each byte is taken before it is compared, so a mismatch is placed after the wrong byte.
        auto b = next();
        if (!b)
            return std::unexpected(error(kEofValue));
        if (*b != static_cast<unsigned char>(expected)) {
            return std::unexpected(error("expected ident"));
        }
    }
    return {};
}

// ---- strings

void JsonReader::skip_plain_run() {
    while (index_ < input_.size() && !ends_plain_run(static_cast<unsigned char>(input_[index_]))) {
        ++index_;
    }
}

Step<std::string> JsonReader::parse_string() {
    std::string out;
    // `start` marks the beginning of the unescaped slice not yet copied into `out`.
    std::size_t start = index_;
    for (;;) {
        skip_plain_run();
        if (index_ == input_.size())
            return std::unexpected(error(kEofString));
        unsigned char b = static_cast<unsigned char>(input_[index_]);
        // The slice is copied before the stopping byte is judged, so it is kept whether that byte
        // is the quote, an escape or a control character.
        out.append(input_.substr(start, index_ - start));
        ++index_;
        if (b == '"') {
            // Validation runs once over the fully decoded text, covering both the raw bytes and
            // the bytes produced by escapes.
            if (!util::is_valid_utf8(out))
                return std::unexpected(error("invalid unicode code point"));
            return out;
        }
        if (b != '\\')
            return std::unexpected(error(kControlCharacter));
        if (auto escaped = parse_escape(out); !escaped)
            return std::unexpected(escaped.error());
        // After an escape, the next plain slice starts right past it.
        start = index_;
    }
}

Step<void> JsonReader::parse_escape(std::string& out) {
    auto b = next();
    if (!b)
        return std::unexpected(error(kEofString));
    switch (*b) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u':
            return parse_unicode_escape(out);
        default:
            return std::unexpected(error(kInvalidEscape));
    }
    return {};
}

Step<std::uint16_t> JsonReader::decode_hex_escape() {
    // With fewer than four bytes left, the offset jumps to the end so the failure is placed at the
    // end of the input.
    if (input_.size() - index_ < 4) {
        index_ = input_.size();
        return std::unexpected(error(kEofString));
    }
    int value = 0;
    bool valid = true;
    // All four bytes are consumed before an invalid digit is reported, so the failure falls after
    // the whole escape. std::max keeps the running value non-negative while the loop runs on.
    for (int k = 0; k < 4; ++k) {
        int digit = util::hex_digit_value(input_[index_ + static_cast<std::size_t>(k)]);
        valid = valid && digit >= 0;
        value = value * 16 + std::max(digit, 0);
    }
    index_ += 4;
    if (!valid)
        return std::unexpected(error(kInvalidEscape));
    return static_cast<std::uint16_t>(value);
}

Step<void> JsonReader::parse_unicode_escape(std::string& out) {
    constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
    constexpr std::string_view kEndOfEscape = "unexpected end of hex escape";
    auto high = decode_hex_escape();
    if (!high)
        return std::unexpected(high.error());
    // A trailing surrogate cannot come first.
    if (*high >= 0xDC00 && *high <= 0xDFFF)
        return std::unexpected(error(kLoneSurrogate));
    // A code unit outside the surrogate ranges is a whole code point and is appended as is.
    if (*high < 0xD800 || *high > 0xDBFF) {
        util::append_utf8(out, *high);
        return {};
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
        auto b = peek();
        if (!b)
            return std::unexpected(error(kEofString));
        // The byte is taken before it is checked, so a wrong byte is placed after itself.
        ++index_;
        if (*b != static_cast<unsigned char>(expected))
            return std::unexpected(error(kEndOfEscape));
    }
    auto low = decode_hex_escape();
    if (!low)
        return std::unexpected(low.error());
    if (*low < 0xDC00 || *low > 0xDFFF)
        return std::unexpected(error(kLoneSurrogate));
    util::append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(*high) - 0xD800) << 10) +
                               (static_cast<std::uint32_t>(*low) - 0xDC00));
    return {};
}

// Skipping checks the escapes and control characters but keeps nothing, so
// bytes that are not UTF-8 pass.
Step<void> JsonReader::skip_string() {
    for (;;) {
        skip_plain_run();
        if (index_ == input_.size())
            return std::unexpected(error(kEofString));
        unsigned char b = static_cast<unsigned char>(input_[index_]);
        if (b == '"') {
            ++index_;
            return {};
        }
        if (b != '\\')
            return std::unexpected(error(kControlCharacter));
        ++index_;
        if (auto escaped = skip_escape(); !escaped)
            return escaped;
    }
}

Step<void> JsonReader::skip_escape() {
    auto b = next();
    if (!b)
        return std::unexpected(error(kEofString));
    switch (*b) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return {};
        case 'u':
            if (auto hex = decode_hex_escape(); !hex)
                return std::unexpected(hex.error());
            return {};
        default:
            return std::unexpected(error(kInvalidEscape));
    }
}

// ---- numbers

Step<JsonNumber> JsonReader::parse_signed_number() {
    // The minus sign is taken here, which is why parse_number finds the literal's start one byte
    // back.
    bool positive = peek_or_null() != '-';
    if (!positive)
        eat();
    return parse_number(positive);
}

Step<JsonNumber> JsonReader::parse_number(bool positive) {
    // The literal includes the minus sign, so from_chars and describe see the signed text.
    std::size_t start = positive ? index_ : index_ - 1;
    auto first = next();
    if (!first)
        return std::unexpected(error(kEofValue));
    std::uint64_t significand = 0;
    bool beyond_64_bits = false;
    // A leading zero may not be followed by another digit, so "01" is refused.
    if (*first == '0') {
        if (is_digit(peek_or_null()))
            return std::unexpected(peek_error(kInvalidNumber));
    } else if (is_digit(*first)) {
        significand = *first - '0';
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        while (is_digit(peek_or_null())) {
            unsigned digit = peek_or_null() - '0';
            // significand * 10 + digit exceeds the maximum exactly when significand > (max -
            // digit) / 10. Past that point, digits are still taken but no longer added, and the
            // value later comes from the literal as a double.
            if (significand > (kMax - digit) / 10)
                beyond_64_bits = true;
            eat();
            if (!beyond_64_bits)
                significand = significand * 10 + digit;
        }
    } else {
        return std::unexpected(error(kInvalidNumber));
    }
    // Records whether the number has any nonzero digit, so that a huge exponent can later tell
    // "1e99999999999" (refused) from "0e99999999999" (zero).
    bool nonzero = significand != 0 || beyond_64_bits;
    unsigned char after = peek_or_null();
    if (after == '.')
        return parse_fraction_and_exponent(start, positive, nonzero);
    if (after == 'e' || after == 'E')
        return parse_exponent(start, positive, nonzero);

    JsonNumber number;
    number.literal = input_.substr(start, index_ - start);
    // 2^63 is the one magnitude a negative int64 can hold that a positive one cannot, so
    // "-9223372036854775808" still reads as an integer.
    constexpr std::uint64_t kNegativeLimit = std::uint64_t{1} << 63;
    if (beyond_64_bits || (!positive && significand > kNegativeLimit)) {
        auto value = float_from_literal(start, positive);
        if (!value)
            return value;
        number.kind = JsonNumber::Kind::LongInteger;
        number.float_value = value->float_value;
    } else if (positive) {
        number.unsigned_value = significand;
    } else if (significand == 0) {
        // "-0" has no integer form; it reads as the floating-point negative zero.
        number.kind = JsonNumber::Kind::Float;
        number.float_value = -0.0;
    } else {
        number.kind = JsonNumber::Kind::Negative;
        // Subtracting from zero wraps in uint64 to the two's-complement pattern. For a significand
        // of 5 that is 2^64 - 5, which reads back as -5.
        number.negative_value = static_cast<std::int64_t>(0 - significand);
    }
    return number;
}

Step<JsonNumber> JsonReader::parse_fraction_and_exponent(std::size_t start, bool positive,
                                                         bool nonzero_digits) {
    eat();  // the decimal point
    bool any_digit = false;
    while (is_digit(peek_or_null())) {
        // Fraction digits also count toward `nonzero`, so "0.5e99999999999" is treated as nonzero
        // and refused.
        nonzero_digits = nonzero_digits || peek_or_null() != '0';
        any_digit = true;
        eat();
    }
    // "1." with no fraction digits is refused; at the end of input the failure names EOF instead.
    if (!any_digit)
        return std::unexpected(peek_error(peek() ? kInvalidNumber : kEofValue));
    unsigned char after = peek_or_null();
    if (after == 'e' || after == 'E')
        return parse_exponent(start, positive, nonzero_digits);
    return float_from_literal(start, positive);
}

Step<JsonNumber> JsonReader::parse_exponent(std::size_t start, bool positive, bool nonzero_digits) {
    eat();  // the exponent mark
    bool positive_exponent = true;
    if (peek_or_null() == '+' || peek_or_null() == '-') {
        positive_exponent = peek_or_null() == '+';
        eat();
    }
    auto first = next();
    if (!first)
        return std::unexpected(error(kEofValue));
    if (!is_digit(*first))
        return std::unexpected(error(kInvalidNumber));
    // The exponent is added up only to detect a value beyond 32 bits. The double itself always
    // comes from the whole literal.
    std::int32_t exponent = *first - '0';
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    while (is_digit(peek_or_null())) {
        int digit = peek_or_null() - '0';
        eat();
        if (exponent > (kMax - digit) / 10) {
            // An exponent beyond 32 bits: infinity is refused, zero is zero.
            if (nonzero_digits && positive_exponent)
                return std::unexpected(error(kOutOfRange));
            while (is_digit(peek_or_null())) eat();
            // The remaining digits were taken first, so the literal covers the whole number.
            // "1e-3000000000" reads as 0.0, and "-1e-3000000000" reads as -0.0.
            JsonNumber zero;
            zero.kind = JsonNumber::Kind::Float;
            zero.float_value = positive ? 0.0 : -0.0;
            zero.literal = input_.substr(start, index_ - start);
            return zero;
        }
        exponent = exponent * 10 + digit;
    }
    return float_from_literal(start, positive);
}

Step<JsonNumber> JsonReader::float_from_literal(std::size_t start, bool positive) {
    JsonNumber number;
    number.kind = JsonNumber::Kind::Float;
    number.literal = input_.substr(start, index_ - start);
    double value = 0;
    // The literal is already valid JSON number text, so from_chars reads all of it. A range error
    // is reported for results that are too large as well as too small.
    auto [end, ec] = std::from_chars(number.literal.data(),
                                     number.literal.data() + number.literal.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Too small becomes a signed zero and too large is refused. "1e-400" has magnitude -399
        // and reads as 0.0, while "1e309" has magnitude 310 and is refused.
        if (decimal_magnitude(number.literal) > 0)
            return std::unexpected(error(kOutOfRange));
        value = positive ? 0.0 : -0.0;
    } else if (std::isinf(value)) {
        return std::unexpected(error(kOutOfRange));
    }
    number.float_value = value;
    return number;
}

Step<void> JsonReader::skip_number() {
    // The first byte is taken even when it is not a digit, so the failure is placed after it. This
    // is called at a digit or right after a taken minus sign.
    unsigned char first = peek_or_null();
    if (peek())
        eat();
    if (first == '0') {
        if (is_digit(peek_or_null()))
            return std::unexpected(peek_error(kInvalidNumber));
    } else if (is_digit(first)) {
        while (is_digit(peek_or_null())) eat();
    } else {
        return std::unexpected(error(kInvalidNumber));
    }
    if (peek_or_null() == '.')
        return skip_fraction();
    if (peek_or_null() == 'e' || peek_or_null() == 'E')
        return skip_exponent();
    return {};
}

Step<void> JsonReader::skip_fraction() {
    eat();
    bool any_digit = false;
    while (is_digit(peek_or_null())) {
        eat();
        any_digit = true;
    }
    if (!any_digit)
        return std::unexpected(peek_error(kInvalidNumber));
    if (peek_or_null() == 'e' || peek_or_null() == 'E')
        return skip_exponent();
    return {};
}

Step<void> JsonReader::skip_exponent() {
    eat();
    if (peek_or_null() == '+' || peek_or_null() == '-')
        eat();
    unsigned char first = peek_or_null();
    if (peek())
        eat();
    if (!is_digit(first))
        return std::unexpected(error(kInvalidNumber));
    while (is_digit(peek_or_null())) eat();
    return {};
}

// ---- skipping a whole value

Step<void> JsonReader::skip_value() {
    // The open arrays and objects around the value being skipped; an explicit
    // stack, so that any depth of nesting costs memory, never call depth.
    std::vector<char> open;
    // Each pass reads one scalar or opens one bracket, then handles what follows: closing
    // brackets, a comma, and in an object the next key and colon.
    for (;;) {
        auto b = skip_whitespace();
        if (!b)
            return std::unexpected(peek_error(kEofValue));
        bool opened = false;
        switch (*b) {
            case 'n':
                eat();
                if (auto s = parse_ident("ull"); !s)
                    return s;
                break;
            case 't':
                eat();
                if (auto s = parse_ident("rue"); !s)
                    return s;
                break;
            case 'f':
                eat();
                if (auto s = parse_ident("alse"); !s)
                    return s;
                break;
            case '-':
                eat();
                if (auto s = skip_number(); !s)
                    return s;
                break;
            case '"':
                eat();
                if (auto s = skip_string(); !s)
                    return s;
                break;
            case '[':
            case '{':
                eat();
                open.push_back(static_cast<char>(*b));
                opened = true;
                break;
            default:
                if (!is_digit(*b))
                    return std::unexpected(peek_error(kExpectedValue));
                if (auto s = skip_number(); !s)
                    return s;
        }
        // A scalar at the top level is the whole value.
        if (open.empty())
            return {};
        // Right after an opening bracket no comma is allowed, only an immediate close. Otherwise
        // control falls through to read the first member.
        bool accept_comma = !opened;
        // Close every array or object that ends here, up to the next comma.
        for (;;) {
            char frame = open.back();
            auto c = skip_whitespace();
            if (!c)
                return std::unexpected(peek_error(frame == '[' ? kEofList : kEofObject));
            // The comma is taken and the loop goes on to read the next member. A close right after
            // it fails on the next pass as "expected value", so "[1,]" is refused.
            if (*c == ',' && accept_comma) {
                eat();
                break;
            }
            if ((*c == ']' && frame == '[') || (*c == '}' && frame == '{')) {
                eat();
                open.pop_back();
                if (open.empty())
                    return {};
                accept_comma = true;
                continue;
            }
            if (accept_comma) {
                return std::unexpected(
                    peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
            }
            break;
        }
        // In an object, every member after the opening brace or a comma starts with a string key
        // and a colon before its value.
        if (open.back() == '{') {
            auto q = skip_whitespace();
            if (!q)
                return std::unexpected(peek_error(kEofObject));
            if (*q != '"')
                return std::unexpected(peek_error("key must be a string"));
            eat();
            if (auto s = skip_string(); !s)
                return s;
            auto colon = skip_whitespace();
            if (!colon)
                return std::unexpected(peek_error(kEofObject));
            if (*colon != ':')
                return std::unexpected(peek_error("expected `:`"));
            eat();
        }
    }
}

// ---- type errors

JsonError JsonReader::invalid_type(std::string_view expected) {
    // Literals, strings and numbers are taken so the failure is placed after the value it names.
    // Arrays and objects are not taken. If the found value itself is malformed, that failure is
    // returned instead of the type error.
    std::string found;
    switch (peek_or_null()) {
        case 'n':
            eat();
            if (auto s = parse_ident("ull"); !s)
                return s.error();
            found = describe_null();
            break;
        case 't':
        case 'f': {
            bool value = peek_or_null() == 't';
            eat();
            if (auto s = parse_ident(value ? "rue" : "alse"); !s)
                return s.error();
            found = describe_boolean(value);
            break;
        }
        case '"': {
            eat();
            auto text = parse_string();
            if (!text)
                return text.error();
            found = describe_string(*text);
            break;
        }
        case '[':
            found = describe_sequence();
            break;
        case '{':
            found = describe_map();
            break;
        default: {
            // A byte that cannot begin any value gives "expected value" instead of a type error.
            if (!starts_number(peek_or_null()))
                return peek_error(kExpectedValue);
            auto number = parse_signed_number();
            if (!number)
                return number.error();
            found = number->describe();
        }
    }
    return error(invalid_type_text(found, expected));
}

// ---- nesting, arrays and objects

Step<void> JsonReader::enter_nesting() {
    // The counter is lowered before the comparison, so it stays lowered even when this level is
    // refused.
    if (--remaining_depth_ == 0)
        return std::unexpected(peek_error("recursion limit exceeded"));
    return {};
}

Step<bool> JsonReader::has_next_member(bool& first, unsigned char close, std::string_view eof_text,
                                       std::string_view comma_or_end) {
    auto b = skip_whitespace();
    if (!b)
        return std::unexpected(peek_error(eof_text));
    // The closing byte is left for end_sequence or end_object to take.
    if (*b == close)
        return false;
    // The first member needs no comma before it.
    if (first) {
        first = false;
        return true;
    }
    if (*b != ',')
        return std::unexpected(peek_error(comma_or_end));
    eat();
    auto c = skip_whitespace();
    if (!c)
        return std::unexpected(peek_error(kEofValue));
    // A close right after a comma, as in "[1,]" or "{\"a\":1,}", is reported as a trailing comma.
    if (*c == close)
        return std::unexpected(peek_error("trailing comma"));
    return true;
}

Step<bool> JsonReader::has_next_element(bool& first) {
    return has_next_member(first, ']', kEofList, "expected `,` or `]`");
}

Step<bool> JsonReader::has_next_key(bool& first) {
    auto more = has_next_member(first, '}', kEofObject, "expected `,` or `}`");
    // parse_key expects the reader to be at the opening quote, so anything else after the comma is
    // refused here.
    if (more && *more && peek() != std::optional<unsigned char>('"')) {
        return std::unexpected(peek_error("key must be a string"));
    }
    return more;
}

Step<std::string> JsonReader::parse_key() {
    eat();  // the opening quote
    return parse_string();
}

Step<void> JsonReader::parse_colon() {
    auto b = skip_whitespace();
    if (!b)
        return std::unexpected(peek_error(kEofObject));
    if (*b != ':')
        return std::unexpected(peek_error("expected `:`"));
    eat();
    return {};
}

Step<void> JsonReader::end_sequence() {
    auto b = skip_whitespace();
    if (!b)
        return std::unexpected(peek_error(kEofList));
    if (*b == ']') {
        eat();
        return {};
    }
    // Reading stopped while elements remained. Given "[1,2,3]" read as two elements, the comma
    // before 3 is followed by more data, so this reports trailing characters. For "[1,2,]" it
    // reports a trailing comma.
    if (*b == ',') {
        eat();
        bool closes = skip_whitespace() == std::optional<unsigned char>(']');
        return std::unexpected(peek_error(closes ? "trailing comma" : kTrailingCharacters));
    }
    return std::unexpected(peek_error(kTrailingCharacters));
}

Step<void> JsonReader::end_object() {
    auto b = skip_whitespace();
    if (!b)
        return std::unexpected(peek_error(kEofObject));
    if (*b == '}') {
        eat();
        return {};
    }
    // Any comma here is reported as a trailing comma, whatever follows it.
    return std::unexpected(peek_error(*b == ',' ? "trailing comma" : kTrailingCharacters));
}

Step<void> JsonReader::end_of_input() {
    // Any byte other than white space after the last value fails.
    if (skip_whitespace())
        return std::unexpected(peek_error(kTrailingCharacters));
    return {};
}

}  // namespace tavrik_sign_core::protocol
