// Feeds arbitrary bytes to certificate parsing as the listing and signing use
// it: the structure decoding that skips the public key must accept and refuse
// exactly what the full decoding does, with the same texts and the same
// encoded parts; a parsed certificate gives its listing fields, its chain
// and its PEM text without fault.

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/base64.hpp"
#include "core/x509/certificate.hpp"
#include "core/x509/chain.hpp"
#include "core/x509/decode.hpp"
#include "core/x509/digest.hpp"
#include "core/x509/pem.hpp"
#include "core/x509/tax_ids.hpp"
#include "fuzz/require.hpp"
#include "tests/x509/decoding_agreement.hpp"

namespace {

using namespace tavrik_sign_core;
using x509::ByteView;

// True when the bytes decode as a certificate.
bool check_decoders_agree(ByteView der) {
    auto full = x509::decode_certificate(der);
    auto fields = x509::decode_certificate_fields(der);
    FUZZ_REQUIRE(full.has_value() == fields.has_value());
    if (!full) {
        FUZZ_REQUIRE(full.error() == fields.error());
        return false;
    }
    FUZZ_REQUIRE(x509::testing::decoding_disagreement(*full, *fields).empty());
    return true;
}

// One "CERTIFICATE" block whose lines of at most 64 characters decode back to
// the bytes.
void check_pem(ByteView der) {
    const std::string pem = x509::der_to_pem(der);
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----\n";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----\n";
    FUZZ_REQUIRE(pem.starts_with(kBegin) && pem.ends_with(kEnd));
    std::string body(pem.substr(kBegin.size(), pem.size() - kBegin.size() - kEnd.size()));
    std::string joined;
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t end = body.find('\n', start);
        FUZZ_REQUIRE(end != std::string::npos && end - start <= 64);
        joined.append(body, start, end - start);
        start = end + 1;
    }
    auto decoded = util::base64_decode(joined);
    FUZZ_REQUIRE(decoded && std::equal(decoded->begin(), decoded->end(), der.begin(), der.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView der(data, size);
    const bool decodes = check_decoders_agree(der);
    // A chain candidate needs the names alone.
    auto candidate = x509::make_chain_candidate(der);
    FUZZ_REQUIRE(candidate.has_value() == decodes);

    auto info = x509::parse_certificate(der);
    if (!info) {
        FUZZ_REQUIRE(info.error().is<err::InvalidCertificate>());
        return 0;
    }
    FUZZ_REQUIRE(decodes);
    FUZZ_REQUIRE(info->fingerprint_sha256 == x509::sha256_hex(der));
    if (info->cpf)
        (void)x509::mask_cpf(*info->cpf);
    if (info->cnpj)
        (void)x509::format_cnpj(*info->cnpj);

    // The certificate as the only candidate of its own chain: a self-signed
    // certificate has an empty chain, any other at most itself.
    const std::vector<x509::ChainCandidate> candidates = {*candidate};
    auto pool = std::make_shared<const x509::CertificateChain::Pool>(
        x509::CertificateChain::Pool{x509::Der(der.begin(), der.end())});
    const auto chain = x509::build_chain(*info, candidates, pool);
    FUZZ_REQUIRE(chain.size() <= (info->self_signed ? 0u : 1u));
    check_pem(der);
    return 0;
}
