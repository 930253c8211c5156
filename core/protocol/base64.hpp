#pragma once

// Standard Base64 with "=" padding: the encoder of the signature body and
// listings, and the strict decoder of the bytes the server asks us to sign.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_sign_core::protocol {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Decodes canonical padded standard Base64 (no white space accepted; trimming
// is the caller's business). The failure is the decoder's own text.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace tavrik_sign_core::protocol
