#pragma once

#include <string>

#include "core/x509/der.hpp"

namespace tavrik_sign_core::x509 {

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha256_hex(ByteView data);

// Lowercase hexadecimal, two digits per byte, most significant nibble first.
std::string lower_hex(ByteView data);

}  // namespace tavrik_sign_core::x509
