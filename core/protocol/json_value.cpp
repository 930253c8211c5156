/*
 * Builds an nlohmann::json tree from a JsonReader by recursive descent. read_value looks at the
 * first byte after white space and reads a literal, a string or a number directly. For arrays and
 * objects it hands off to read_nested, which calls read_array or read_object, and those call
 * read_value again for each element. read_nested wraps each container in enter_nesting and
 * leave_nesting on the reader, so a container can be refused before its bracket is eaten. Failures
 * travel back as Step errors.
 */
#include "core/protocol/json_value.hpp"

namespace tavrik_sign_core::protocol {

namespace {

// The json number type follows the parsed kind: a non-negative integer stays unsigned and a
// negative one signed. Every other kind is taken as floating point.
nlohmann::json number_value(const JsonNumber& number) {
    switch (number.kind) {
        case JsonNumber::Kind::Unsigned:
            return number.unsigned_value;
        case JsonNumber::Kind::Negative:
            return number.negative_value;
        default:
            return number.float_value;
    }
}

Step<nlohmann::json> read_array(JsonReader& reader) {
    nlohmann::json array = nlohmann::json::array();
    bool first = true;
    for (;;) {
        auto more = reader.has_next_element(first);
        if (!more)
            return std::unexpected(more.error());
        // A false answer ends the array. The closing bracket is checked afterwards by read_nested
        // through end_sequence.
        if (!*more)
            return array;
        // Recursing through read_value sends nested containers back through read_nested and its
        // depth check.
        auto element = read_value(reader);
        if (!element)
            return element;
        array.push_back(std::move(*element));
    }
}

Step<nlohmann::json> read_object(JsonReader& reader) {
    nlohmann::json object = nlohmann::json::object();
    bool first = true;
    for (;;) {
        auto more = reader.has_next_key(first);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return object;
        // The key and then the colon are read before the value. A failure in either ends the whole
        // object with that error.
        auto key = reader.parse_key();
        if (!key)
            return std::unexpected(key.error());
        if (auto colon = reader.parse_colon(); !colon)
            return std::unexpected(colon.error());
        auto value = read_value(reader);
        if (!value)
            return value;
        object[*key] = std::move(*value);  // a repeated key keeps its last value
    }
}

// An array or object: one level deeper, and its closing bracket or brace.
template <class ReadInside>
Step<nlohmann::json> read_nested(JsonReader& reader, ReadInside read_inside,
                                 Step<void> (JsonReader::*end)()) {
    // Depth is checked before the opening bracket is eaten, so a container that is too deep fails
    // with the reader still on its bracket.
    if (auto entered = reader.enter_nesting(); !entered)
        return std::unexpected(entered.error());
    reader.eat();
    auto inside = read_inside(reader);
    // Nesting is left whether or not the inside succeeded, which keeps the reader's depth
    // balanced.
    reader.leave_nesting();
    // The end check runs even after a failed inside. The inside error is still returned first,
    // ahead of any end error.
    auto ended = (reader.*end)();
    if (!inside)
        return inside;
    if (!ended)
        return std::unexpected(ended.error());
    return inside;
}

}  // namespace

Step<nlohmann::json> read_value(JsonReader& reader) {
    // skip_whitespace yields the next byte without consuming it. At end of input it yields
    // nothing, which is reported as kEofValue.
    auto b = reader.skip_whitespace();
    if (!b)
        return std::unexpected(reader.peek_error(kEofValue));
    Step<nlohmann::json> value;
    switch (*b) {
        case 'n':
        case 't':
        case 'f': {
            reader.eat();
            // The first letter is already eaten, so only the rest is matched: after 't' the reader
            // must find "rue".
            std::string_view rest = *b == 'n' ? "ull" : *b == 't' ? "rue" : "alse";
            if (auto ident = reader.parse_ident(rest); !ident)
                return std::unexpected(ident.error());
            value = *b == 'n' ? nlohmann::json() : nlohmann::json(*b == 't');
            break;
        }
        case '"': {
            reader.eat();
            auto text = reader.parse_string();
            if (!text)
                return std::unexpected(text.error());
            value = nlohmann::json(std::move(*text));
            break;
        }
        case '[':
            value = read_nested(reader, read_array, &JsonReader::end_sequence);
            break;
        case '{':
            value = read_nested(reader, read_object, &JsonReader::end_object);
            break;
        default: {
            // A byte that cannot start a number here starts no value at all.
            if (!starts_number(*b))
                return std::unexpected(reader.peek_error(kExpectedValue));
            auto number = reader.parse_signed_number();
            if (!number)
                return std::unexpected(number.error());
            value = number_value(*number);
        }
    }
    // Only the array and object paths can reach this point failed, because every other path
    // returns its error early. The reader fixes the position of those errors.
    if (!value)
        return std::unexpected(reader.fix_position(value.error()));
    return value;
}

}  // namespace tavrik_sign_core::protocol
