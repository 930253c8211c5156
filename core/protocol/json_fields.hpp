#pragma once

// Readers of single field values, and the reader of a whole record in its two
// forms (an object by key, an array by position).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/json_reader.hpp"

namespace tavrik_sign_core::protocol {

// A JSON string; anything else is the type error expecting "a string".
Step<std::string> read_string(JsonReader& reader);
// An integer from 0 to 4294967295.
Step<std::uint32_t> read_u32(JsonReader& reader);
// A JSON string holding canonical padded Base64, trimmed of Unicode white
// space first. A decoding failure carries the decoder's text.
Step<std::vector<std::uint8_t>> deserialize_base64_bytes(JsonReader& reader);

// Null as absent, anything else through `read`.
template <class Read>
auto read_optional(JsonReader& reader, Read read)
    -> Step<std::optional<typename decltype(read(reader))::value_type>> {
    if (reader.skip_whitespace() == std::optional<unsigned char>('n')) {
        reader.eat();
        if (auto ident = reader.parse_ident("ull"); !ident)
            return std::unexpected(ident.error());
        return std::nullopt;
    }
    auto value = read(reader);
    if (!value)
        return std::unexpected(value.error());
    return std::optional(std::move(*value));
}

// Stores a read value in its field.
template <class Field, class T>
Step<void> assign(Field& field, Step<T> value) {
    if (!value)
        return std::unexpected(value.error());
    field = std::move(*value);
    return {};
}

struct FieldShape {
    std::string_view name;
    bool required;
};

struct RecordShape {
    std::string_view name;  // "RequestInfo"
    std::span<const FieldShape> fields;
};

namespace detail {
Step<void> read_record(JsonReader& reader, const RecordShape& shape,
                       Step<void> (*read_field)(void*, std::size_t), void* context);
}  // namespace detail

// Reads a record at the reader: `read_field(index)` reads the value of the
// field at that place of the shape into the caller's record. Fields that do
// not appear keep the value the caller gave them; a missing required field,
// a repeated key or a short array fails.
template <class ReadField>
Step<void> read_record(JsonReader& reader, const RecordShape& shape, ReadField&& read_field) {
    auto call = [](void* context, std::size_t index) -> Step<void> {
        return (*static_cast<std::remove_reference_t<ReadField>*>(context))(index);
    };
    return detail::read_record(reader, shape, call, &read_field);
}

}  // namespace tavrik_sign_core::protocol
