#pragma once

// The certificate fields read straight from plain DER, without OpenSSL.

#include <optional>

#include "core/x509/decode.hpp"
#include "core/x509/der.hpp"

namespace tavrik_sign_core::x509 {

// The fields of `certificate` (its outer element) when it is in plain DER
// that OpenSSL's decoding of the structure surely accepts: one-byte tags,
// shortest lengths, primitive strings, and only the forms a certificate
// usually has. Nothing for anything else, which does not mean that OpenSSL
// refuses it: it is the caller's to ask.
std::optional<CertificateFields> read_strict_fields(const DerElement& certificate);

}  // namespace tavrik_sign_core::x509
