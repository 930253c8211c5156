#include "core/x509/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "core/util/append_in_place.hpp"
#include "core/util/hex.hpp"

namespace tavrik_sign_core::x509 {

std::string lower_hex(ByteView data) {
    static constexpr std::string_view kDigits = util::kLowerHexDigits;
    std::string out;
    util::append_in_place(out, data.size() * 2, [data](char* at) {
        for (std::uint8_t b : data) {
            *at++ = kDigits[b >> 4];
            *at++ = kDigits[b & 0x0F];
        }
    });
    return out;
}

namespace {

// Fetched once: EVP_sha256() makes OpenSSL look the algorithm up again on
// every digest, which costs about a third of hashing a whole certificate.
const EVP_MD* sha256() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched;
}

}  // namespace

std::string sha256_hex(ByteView data) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    const EVP_MD* md = sha256();
    if (md == nullptr ||
        EVP_Digest(data.data(), data.size(), digest.data(), &size, md, nullptr) != 1) {
        // Only an unusable OpenSSL installation gets here, never an input.
        throw std::runtime_error("SHA-256 is not available");
    }
    return lower_hex(ByteView(digest.data(), size));
}

}  // namespace tavrik_sign_core::x509
