#pragma once

// Signing on the token: the one operation of the agent that logs in. It finds
// the token of a certificate record again, logs in with the user's PIN, finds
// the record's private key and signs with RSA PKCS#1 v1.5 over SHA-256.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/pkcs11/module_cache.hpp"

namespace tavrik_sign_core::pkcs11 {

class SecretPin;
struct CertificateRecord;

// The signature of `data` with the key of `certificate`, as the token returns
// it, on the token's module as the cache opens it. `signing` is the
// provider's lock that keeps signings apart: it is held from before the
// session is opened until after it is closed, and never while the module is
// being loaded or the slot looked for. Blocks for as long as
// the token takes.
Result<std::vector<std::uint8_t>> sign_on_token(const ModuleCache& modules, std::mutex& signing,
                                                const CertificateRecord& certificate,
                                                const SecretPin& pin,
                                                std::span<const std::uint8_t> data);

// What a token without CKM_SHA256_RSA_PKCS is given to sign with CKM_RSA_PKCS
// instead: the DER DigestInfo of the SHA-256 digest of `data` (RFC 8017,
// 9.2). Both ways give the same signature.
inline constexpr std::size_t kSha256DigestInfoSize = 51;
std::array<std::uint8_t, kSha256DigestInfoSize> sha256_digest_info(
    std::span<const std::uint8_t> data);

}  // namespace tavrik_sign_core::pkcs11
