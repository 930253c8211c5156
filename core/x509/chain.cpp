/*
 * Finds a leaf's issuer chain among candidate certificates by matching the text forms of their
 * names. Each candidate's names are decoded once into a ChainCandidate. ChainIndex groups
 * candidate places by subject, and places() climbs from the leaf's issuer, taking the first unused
 * match each time. The resulting places index a shared Pool that CertificateChain walks without
 * copying, while the DER overload of build_chain returns copies.
 */
#include "core/x509/chain.hpp"

#include <algorithm>

#include "core/x509/decode.hpp"
#include "core/x509/names.hpp"

namespace tavrik_sign_core::x509 {

std::optional<ChainCandidate> make_chain_candidate(ByteView der) {
    auto decoded = decode_certificate_fields(der);
    if (!decoded)
        return std::nullopt;
    // A candidate is self-signed when its subject and issuer encodings are equal byte for byte;
    // matching their text forms is not enough.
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
    // Compares the certificates' bytes through the iterators, so chains over different pools with
    // equal contents are equal.
    return std::ranges::equal(*this, other);
}

ChainIndex::ChainIndex(std::span<const ChainCandidate> candidates) : candidates_(candidates) {
    groups_.reserve(candidates.size());
    for (std::size_t place = 0; place < candidates.size(); ++place) {
        // The key views the candidate's own subject, so the candidates must outlive the index. A
        // subject seen for the first time gets the next group number: for subjects A, B, A the
        // groups are A→0 and B→1, and members_ is [[0, 2], [1]].
        auto [group, added] = groups_.try_emplace(candidates[place].subject, members_.size());
        if (added)
            members_.emplace_back();
        members_[group->second].push_back(place);
    }
}

std::vector<std::size_t> ChainIndex::places(std::string_view wanted, bool leaf_self_signed) const {
    std::vector<std::size_t> chain;
    if (leaf_self_signed)
        return chain;
    // Each candidate is used at most once, and of one subject the first
    // unused is taken: the used ones of a group are always its first few, so
    // a count per group met says which comes next.
    std::unordered_map<std::size_t, std::size_t> used;
    for (;;) {
        auto group = groups_.find(wanted);
        if (group == groups_.end())
            return chain;
        std::size_t& taken = used[group->second];
        const std::vector<std::size_t>& members = members_[group->second];
        if (taken == members.size())
            return chain;
        // Take candidates [0: subject B, issuer C; 1: subject C, self-signed] and a leaf issued by
        // B. The walk takes 0, then wants C, takes 1 and stops on its flag, giving [0, 1]. Because
        // no candidate is taken twice, a cycle ends when its group runs out.
        const std::size_t match = members[taken++];
        chain.push_back(match);
        const ChainCandidate& issuer = candidates_[match];
        if (issuer.self_signed)
            return chain;
        wanted = issuer.issuer;
    }
}

std::vector<std::size_t> chain_places(std::string wanted, bool leaf_self_signed,
                                      std::span<const ChainCandidate> candidates) {
    if (leaf_self_signed)
        return {};
    return ChainIndex(candidates).places(wanted, false);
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
    // The leaf's self-signed flag also comes from comparing encodings, and the places returned
    // index decoded, so source maps them back to the caller's order.
    for (std::size_t place : chain_places(name_text(leaf->issuer_der), leaf->same_names(), decoded))
        chain.push_back(candidates[source[place]]);
    return chain;
}

}  // namespace tavrik_sign_core::x509
