#include "core/x509/pem.hpp"

#include <openssl/evp.h>

namespace tavrik_sign_core::x509 {

namespace {
constexpr std::size_t kLineLength = 64;
}

std::string der_to_pem(ByteView der) {
    // EVP_EncodeBlock writes padded standard Base64 and a terminating NUL.
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(),
                                        static_cast<int>(der.size()));
    base64.resize(static_cast<std::size_t>(written));

    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < base64.size(); at += kLineLength) {
        pem.append(base64, at, kLineLength);
        pem += '\n';
    }
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

std::vector<std::string> chain_to_pem(const CertificateChain& chain_der) {
    std::vector<std::string> blocks;
    blocks.reserve(chain_der.size());
    for (const Der& der : chain_der) blocks.push_back(der_to_pem(der));
    return blocks;
}

}  // namespace tavrik_sign_core::x509
