#pragma once

// Standard Base64 with "=" padding: the one encoder of the listings, the
// request bodies and PEM text, written straight into the caller's buffer, and
// the strict decoder of the bytes the server asks us to sign, whose failure
// texts are fixed output.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Decodes canonical padded standard Base64 (no white space accepted; trimming
// is the caller's business). The failure is the decoder's own text.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace tavrik_sign_core::util
