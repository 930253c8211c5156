#include "core/x509/chain.hpp"

#include "core/x509/decode.hpp"
#include "core/x509/names.hpp"

namespace tavrik_sign_core::x509 {

std::optional<ChainCandidate> make_chain_candidate(Der der) {
    auto decoded = decode_certificate_fields(der);
    if (!decoded)
        return std::nullopt;
    ChainCandidate candidate;
    candidate.subject = name_text(decoded->subject_der);
    candidate.issuer = name_text(decoded->issuer_der);
    candidate.self_signed = decoded->same_names();
    candidate.der = std::move(der);
    return candidate;
}

namespace {

std::vector<Der> chain_from(std::string wanted, bool leaf_self_signed,
                            std::span<const ChainCandidate> candidates) {
    std::vector<Der> chain;
    if (leaf_self_signed)
        return chain;
    std::vector<bool> used(candidates.size(), false);
    for (;;) {
        std::size_t match = 0;
        while (match < candidates.size() && (used[match] || candidates[match].subject != wanted)) {
            ++match;
        }
        if (match == candidates.size())
            return chain;
        used[match] = true;
        const ChainCandidate& issuer = candidates[match];
        chain.push_back(issuer.der);
        if (issuer.self_signed)
            return chain;
        wanted = issuer.issuer;
    }
}

}  // namespace

std::vector<Der> build_chain(const CertificateInfo& leaf,
                             std::span<const ChainCandidate> candidates) {
    return chain_from(leaf.issuer, leaf.self_signed, candidates);
}

std::vector<Der> build_chain(ByteView leaf_der, std::span<const Der> candidates) {
    auto leaf = decode_certificate_fields(leaf_der);
    if (!leaf)
        return {};
    std::vector<ChainCandidate> decoded;
    for (const Der& der : candidates) {
        if (auto candidate = make_chain_candidate(der))
            decoded.push_back(std::move(*candidate));
    }
    return chain_from(name_text(leaf->issuer_der), leaf->same_names(), decoded);
}

}  // namespace tavrik_sign_core::x509
