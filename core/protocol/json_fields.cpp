/*
 * Reads typed field values and whole records from a JsonReader, reporting JsonError failures. The
 * value readers skip white space, check the next byte for the expected kind and hand off to the
 * reader's own parsers. detail::read_record takes a record written either as an object keyed by
 * field name or as an array in field order. For each field found, it calls read_field with the
 * caller's context and the field's index in the RecordShape, so the caller stores the value.
 */
#include "core/protocol/json_fields.hpp"

#include <limits>

#include "core/protocol/json_unexpected.hpp"
#include "core/util/base64.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::protocol {

Step<std::string> read_string(JsonReader& reader) {
    // The byte is only looked at here; it is consumed by eat() below, and its absence means the
    // input ended.
    auto b = reader.skip_whitespace();
    if (!b)
        return std::unexpected(reader.peek_error(kEofValue));
    if (*b != '"')
        return std::unexpected(reader.invalid_type("a string"));
    reader.eat();
    return reader.parse_string();
}

Step<std::uint32_t> read_u32(JsonReader& reader) {
    constexpr std::string_view kExpected = "u32";
    auto b = reader.skip_whitespace();
    if (!b)
        return std::unexpected(reader.peek_error(kEofValue));
    // A token that cannot begin a number, such as true or a string, is a wrong type rather than a
    // wrong value.
    if (!starts_number(*b))
        return std::unexpected(reader.invalid_type(kExpected));
    auto number = reader.parse_signed_number();
    if (!number)
        return std::unexpected(number.error());
    // 4294967295 is returned as is; 4294967296 falls through, like -1 and LongInteger values, to
    // an invalid-value failure, while 1.5 is reported as an invalid type.
    switch (number->kind) {
        case JsonNumber::Kind::Unsigned:
            if (number->unsigned_value <= std::numeric_limits<std::uint32_t>::max()) {
                return static_cast<std::uint32_t>(number->unsigned_value);
            }
            [[fallthrough]];
        case JsonNumber::Kind::Negative:
        case JsonNumber::Kind::LongInteger:
            return std::unexpected(reader.error(invalid_value_text(number->describe(), kExpected)));
        case JsonNumber::Kind::Float:
            break;
    }
    return std::unexpected(reader.error(invalid_type_text(number->describe(), kExpected)));
}

Step<std::vector<std::uint8_t>> deserialize_base64_bytes(JsonReader& reader) {
    auto text = read_string(reader);
    if (!text)
        return std::unexpected(text.error());
    // Surrounding white space is stripped first because the strict decoder accepts none.
    auto bytes = util::base64_decode(util::trim_unicode_whitespace(*text));
    // The decoder does not know where the string stood; the record places it.
    if (!bytes)
        return std::unexpected(JsonError(std::move(bytes.error())));
    return std::move(*bytes);
}

namespace {

Step<void> read_record_members(JsonReader& reader, const RecordShape& shape,
                               Step<void> (*read_field)(void*, std::size_t), void* context) {
    // One flag per field index, so a repeated key fails and absent required fields can be found
    // once the object ends.
    std::vector<bool> seen(shape.fields.size(), false);
    bool first = true;
    for (;;) {
        auto more = reader.has_next_key(first);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            break;
        auto key = reader.parse_key();
        if (!key)
            return std::unexpected(key.error());
        std::size_t index = 0;
        while (index < shape.fields.size() && shape.fields[index].name != *key) ++index;
        // Unknown keys are passed over together with their values, so extra members do not fail
        // the record.
        if (index == shape.fields.size()) {
            if (auto colon = reader.parse_colon(); !colon)
                return colon;
            if (auto skipped = reader.skip_value(); !skipped)
                return skipped;
            continue;
        }
        // A repeated known key fails even when its first value was read without error.
        if (seen[index]) {
            return std::unexpected(
                JsonError("duplicate field `" + std::string(shape.fields[index].name) + "`"));
        }
        seen[index] = true;
        if (auto colon = reader.parse_colon(); !colon)
            return colon;
        if (auto field = read_field(context, index); !field)
            return field;
    }
    // Checked in shape order, so the first missing required field is the one named.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].required && !seen[i]) {
            return std::unexpected(
                JsonError("missing field `" + std::string(shape.fields[i].name) + "`"));
        }
    }
    return {};
}

Step<void> read_record_elements(JsonReader& reader, const RecordShape& shape,
                                Step<void> (*read_field)(void*, std::size_t), void* context) {
    bool first = true;
    // Elements map to fields by position; with three fields and two elements, a required third
    // field gives "invalid length 2, expected struct <name> with 3 elements".
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        auto more = reader.has_next_element(first);
        if (!more)
            return std::unexpected(more.error());
        if (*more) {
            if (auto field = read_field(context, i); !field)
                return field;
        } else if (shape.fields[i].required) {
            return std::unexpected(JsonError("invalid length " + std::to_string(i) +
                                             ", expected struct " + std::string(shape.name) +
                                             " with " + std::to_string(shape.fields.size()) +
                                             " elements"));
        }
    }
    return {};
}

}  // namespace

namespace detail {

Step<void> read_record(JsonReader& reader, const RecordShape& shape,
                       Step<void> (*read_field)(void*, std::size_t), void* context) {
    auto b = reader.skip_whitespace();
    if (!b)
        return std::unexpected(reader.peek_error(kEofValue));
    Step<void> result;
    if (*b == '[' || *b == '{') {
        // Fails before anything is consumed; once entered, nesting is left again below whatever
        // the members or elements produce.
        if (auto entered = reader.enter_nesting(); !entered)
            return entered;
        reader.eat();
        result = *b == '[' ? read_record_elements(reader, shape, read_field, context)
                           : read_record_members(reader, shape, read_field, context);
        reader.leave_nesting();
        // The closing bracket or brace is looked for even after a failure, so
        // that a failure without a place of its own is placed after it.
        auto ended = *b == '[' ? reader.end_sequence() : reader.end_object();
        // A failure from inside the record is kept over one from the missing closing bracket or
        // brace.
        if (result && !ended)
            result = ended;
    } else {
        // Anything other than an array or object is a type mismatch against the struct's name.
        result = std::unexpected(reader.invalid_type("struct " + std::string(shape.name)));
    }
    // Failures from read_field and from the key and element readers pass through here as well, so
    // they get the reader's place.
    if (!result)
        return std::unexpected(reader.fix_position(result.error()));
    return {};
}

}  // namespace detail

}  // namespace tavrik_sign_core::protocol
