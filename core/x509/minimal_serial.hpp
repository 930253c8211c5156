#pragma once

// Certificates in use carry serial numbers whose INTEGER has redundant
// leading octets (00 00 AB), which OpenSSL refuses as "illegal padding". The
// agent reads the serial from its own octets and needs OpenSSL only for the
// structure, so OpenSSL is shown the same certificate with those octets
// dropped.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/x509/der.hpp"

namespace tavrik_sign_core::x509 {

// A copy of `certificate` (its outer element, as read) in which the serial's
// redundant leading octets are gone and the lengths around it follow;
// nothing when the serial is minimal already or is not where a certificate
// holds it. Every other element is kept byte for byte, so OpenSSL still
// refuses the copy for any other fault of the original.
std::optional<std::vector<std::uint8_t>> with_minimal_serial(const DerElement& certificate);

}  // namespace tavrik_sign_core::x509
