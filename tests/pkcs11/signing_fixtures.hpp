#pragma once

// What the signing tests build their tokens from: the committed test
// certificate with its RSA modulus read by OpenSSL, a freshly made
// elliptic-curve certificate, and certificate records pointing at a slot.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/pkcs11/records.hpp"

namespace tavrik_sign_core::pkcs11::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::filesystem::path& path);

// The committed end-entity test certificate (an RSA key).
Bytes rsa_certificate();
// The modulus of a certificate's RSA key as OpenSSL gives it (no leading zero).
Bytes openssl_rsa_modulus(const Bytes& der);
// A self-signed certificate for a new P-256 key.
Bytes ec_certificate();

// A record for `der`, as the scan would have built it for that module and slot.
CertificateRecord record_for(Bytes der, const std::filesystem::path& module, std::uint64_t slot_id,
                             Bytes key_id);

// The DER DigestInfo of SHA-256 over `data`, built by OpenSSL's own encoder.
Bytes openssl_sha256_digest_info(const Bytes& data);

}  // namespace tavrik_sign_core::pkcs11::testing
