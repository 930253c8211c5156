#include "core/x509/chain.hpp"

#include <algorithm>

#include "core/x509/decode.hpp"
#include "core/x509/names.hpp"

namespace tavrik_sign_core::x509 {

std::optional<ChainCandidate> make_chain_candidate(ByteView der) {
    auto decoded = decode_certificate_fields(der);
    if (!decoded)
        return std::nullopt;
    return ChainCandidate{name_text(decoded->subject_der), name_text(decoded->issuer_der),
                          decoded->same_names()};
}

CertificateChain::CertificateChain(std::shared_ptr<const Pool> pool,
                                   std::vector<std::size_t> places)
    : pool_(std::move(pool)), places_(std::move(places)) {}

CertificateChain::CertificateChain(std::vector<Der> certificates)
    : pool_(std::make_shared<const Pool>(std::move(certificates))), places_(pool_->size()) {
    for (std::size_t i = 0; i < places_.size(); ++i) places_[i] = i;
}

bool CertificateChain::operator==(const CertificateChain& other) const {
    return std::ranges::equal(*this, other);
}

std::vector<std::size_t> chain_places(std::string wanted, bool leaf_self_signed,
                                      std::span<const ChainCandidate> candidates) {
    std::vector<std::size_t> chain;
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
        chain.push_back(match);
        const ChainCandidate& issuer = candidates[match];
        if (issuer.self_signed)
            return chain;
        wanted = issuer.issuer;
    }
}

CertificateChain build_chain(const CertificateInfo& leaf,
                             std::span<const ChainCandidate> candidates,
                             std::shared_ptr<const CertificateChain::Pool> pool) {
    return CertificateChain(std::move(pool),
                            chain_places(leaf.issuer, leaf.self_signed, candidates));
}

std::vector<Der> build_chain(ByteView leaf_der, std::span<const Der> candidates) {
    auto leaf = decode_certificate_fields(leaf_der);
    if (!leaf)
        return {};
    // Undecodable candidates never enter a chain; `source` maps the others
    // back to their places.
    std::vector<ChainCandidate> decoded;
    std::vector<std::size_t> source;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (auto candidate = make_chain_candidate(candidates[i])) {
            decoded.push_back(std::move(*candidate));
            source.push_back(i);
        }
    }
    std::vector<Der> chain;
    for (std::size_t place : chain_places(name_text(leaf->issuer_der), leaf->same_names(), decoded))
        chain.push_back(candidates[source[place]]);
    return chain;
}

}  // namespace tavrik_sign_core::x509
