/*
 * Renders DER certificates as PEM text. The exact output size is computed first, and the text is
 * then written in a single pass through append_in_place. chain_to_pem applies the same to each
 * entry of a chain, keeping its order.
 */
#include "core/x509/pem.hpp"

#include <algorithm>
#include <string_view>

#include "core/util/append_in_place.hpp"
#include "core/util/base64.hpp"

namespace tavrik_sign_core::x509 {

namespace {
constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----\n";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----\n";
// 48 bytes encode to exactly one line of 64 characters.
constexpr std::size_t kLineBytes = 48;
}  // namespace

std::string der_to_pem(ByteView der) {
    // Ceiling division gives one line feed per started 48-byte line, so 100 bytes make 3 lines. An
    // empty input gives 0 lines and only the two marker lines.
    const std::size_t lines = (der.size() + kLineBytes - 1) / kLineBytes;
    const std::size_t size = kBegin.size() + util::base64_length(der.size()) + lines + kEnd.size();
    auto write = [der](char* out) {
        out += kBegin.copy(out, kBegin.size());
        for (std::size_t at = 0; at < der.size(); at += kLineBytes) {
            // Each chunk is encoded on its own. Because 48 is a multiple of 3, only the final
            // chunk can carry padding, so the chunk lengths add up to base64_length of the whole
            // input and `size` is exact.
            out =
                util::base64_encode_to(der.subspan(at, std::min(kLineBytes, der.size() - at)), out);
            *out++ = '\n';
        }
        kEnd.copy(out, kEnd.size());
    };
    std::string pem;
    util::append_in_place(pem, size, write);
    return pem;
}

std::vector<std::string> chain_to_pem(const CertificateChain& chain_der) {
    std::vector<std::string> blocks;
    blocks.reserve(chain_der.size());
    for (const Der& der : chain_der) blocks.push_back(der_to_pem(der));
    return blocks;
}

}  // namespace tavrik_sign_core::x509
