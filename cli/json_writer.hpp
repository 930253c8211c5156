#pragma once

// The JSON documents of the reports, written as they are produced: two-space
// indentation, one element or key per line, ": " after each key, the usual
// string escapes with every other character written as UTF-8, "[]" and "{}"
// for what is empty. Keys come out in the order they are given, so the
// caller decides the order of every object.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/text_output.hpp"

namespace tavrik_sign {

class JsonWriter {
  public:
    explicit JsonWriter(TextOutput& out) : out_(out) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // Names the member whose value comes next.
    JsonWriter& key(std::string_view name);

    // Control characters, the quote and the backslash are escaped; a byte
    // sequence that is not UTF-8 is written as U+FFFD, one for each maximal
    // invalid sequence.
    JsonWriter& string(std::string_view text);
    JsonWriter& string_or_null(const std::optional<std::string>& text);
    // A text of characters that need no escaping (digits, hexadecimal,
    // Base64), copied as it is.
    JsonWriter& plain_string(std::string_view text);
    // The bytes as a standard Base64 string with padding.
    JsonWriter& base64(std::span<const std::uint8_t> bytes);
    JsonWriter& number(std::uint64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    // The line feed that ends the document.
    void end_document();

  private:
    struct Level {
        bool is_array = false;
        bool empty = true;
    };

    // Before a member's key or an element: the separator and the indentation.
    void next_line();
    // Before any value: arrays separate their elements; a member's value
    // follows its key on the line.
    void before_value();
    void begin(char bracket, bool is_array);
    void end(char bracket);
    // A line feed and the indentation of `depth`, after a comma when
    // `separated`.
    void line_start(std::size_t depth, bool separated);
    void escaped(std::string_view text);

    TextOutput& out_;
    std::vector<Level> levels_;
};

}  // namespace tavrik_sign
