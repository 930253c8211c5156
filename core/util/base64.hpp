#pragma once

// Standard Base64 with "=" padding, written straight into the caller's
// buffer. The listings, the request bodies and PEM text share this encoder.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavrik_sign_core::util {

inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// How many characters the encoding of `byte_count` bytes takes.
constexpr std::size_t base64_length(std::size_t byte_count) {
    return (byte_count + 2) / 3 * 4;
}

// Writes the base64_length(bytes.size()) characters of the encoding at `out`
// and returns the end of what it wrote.
char* base64_encode_to(std::span<const std::uint8_t> bytes, char* out);

// Appends the encoding to `text`.
void append_base64(std::string& text, std::span<const std::uint8_t> bytes);

}  // namespace tavrik_sign_core::util
