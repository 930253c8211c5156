#pragma once

// Finding the private key of a certificate record again on its token, after
// login. The rules go from the most to the least certain: the certificate's
// CKA_ID, then the RSA modulus of the certificate's key, then the only key
// there is. A token may hand back the modulus with leading zero bytes, a
// certificate never carries more than one, so moduli are compared without them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/pkcs11/cryptoki.hpp"
#include "core/pkcs11/session.hpp"

namespace tavrik_sign_core::pkcs11 {

// The modulus of the certificate's public key, without leading zero bytes;
// nothing when the certificate does not decode, its key is not
// rsaEncryption, or its RSAPublicKey does not decode.
std::optional<std::vector<std::uint8_t>> certificate_rsa_modulus(std::span<const std::uint8_t> der);

// The private key to sign with for the certificate `der` whose object carried
// `key_id` (possibly empty): the first key with that CKA_ID; else the first
// key whose CKA_MODULUS equals the certificate's RSA modulus (keys whose
// modulus cannot be read are passed over); else the only private key. Fails
// with NoPrivateKey when none of these decides, and with the mapped error
// when a search fails.
Result<CK_OBJECT_HANDLE> choose_private_key(const Session& session,
                                            std::span<const std::uint8_t> key_id,
                                            std::span<const std::uint8_t> der);

}  // namespace tavrik_sign_core::pkcs11
