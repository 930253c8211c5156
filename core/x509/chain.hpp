#pragma once

// The issuer chain of a leaf certificate among the CA certificates found
// beside it on the same token.

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/x509/certificate.hpp"
#include "core/x509/der.hpp"

namespace tavrik_sign_core::x509 {

// A candidate's names decoded once, so that building many chains over the
// same candidates never decodes a certificate again.
struct ChainCandidate {
    std::string subject;  // name text forms, the matching keys
    std::string issuer;
    bool self_signed = false;  // subject and issuer encoded alike
};

// Nothing when the bytes do not decode as a certificate; such a candidate
// never enters a chain.
std::optional<ChainCandidate> make_chain_candidate(ByteView der);

// The certificates of a chain, nearest issuer first, as places in a pool
// that many chains share: the CA certificates of one token are held once
// however many leaves they issue. The pool never changes once shared.
class CertificateChain {
  public:
    using Pool = std::vector<Der>;

    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Der;
        using difference_type = std::ptrdiff_t;
        using pointer = const Der*;
        using reference = const Der&;

        Iterator() = default;
        Iterator(const Pool* pool, std::vector<std::size_t>::const_iterator at)
            : pool_(pool), at_(at) {}
        const Der& operator*() const { return (*pool_)[*at_]; }
        const Der* operator->() const { return &**this; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

      private:
        const Pool* pool_ = nullptr;
        std::vector<std::size_t>::const_iterator at_;
    };
    using iterator = Iterator;
    using const_iterator = Iterator;

    CertificateChain() = default;
    // `places` index into `pool`.
    CertificateChain(std::shared_ptr<const Pool> pool, std::vector<std::size_t> places);
    // A chain of these certificates, in this order, in a pool of its own.
    explicit CertificateChain(std::vector<Der> certificates);

    std::size_t size() const { return places_.size(); }
    bool empty() const { return places_.empty(); }
    Iterator begin() const { return {pool_.get(), places_.begin()}; }
    Iterator end() const { return {pool_.get(), places_.end()}; }

    // The same certificates in the same order, wherever they are held.
    bool operator==(const CertificateChain& other) const;

  private:
    std::shared_ptr<const Pool> pool_;
    std::vector<std::size_t> places_;
};

// The leaf's chain among `candidates`, whose certificates `pool` holds place
// for place. Each candidate is used at most once (so cycles end); among equal
// subjects the first in candidate order wins; a self-signed match ends the
// chain and is included. A self-signed leaf has an empty chain.
CertificateChain build_chain(const CertificateInfo& leaf,
                             std::span<const ChainCandidate> candidates,
                             std::shared_ptr<const CertificateChain::Pool> pool);

// A token's candidates by subject, for building many chains over them: each
// step of a chain finds its issuer at once, so that a chain costs as many
// steps as it is long however many candidates there are. Refers to
// `candidates`, which must outlive it unchanged.
class ChainIndex {
  public:
    explicit ChainIndex(std::span<const ChainCandidate> candidates);

    // The places in the candidates of the chain above a leaf issued by
    // `issuer` (a name's text form), by the rules of build_chain.
    std::vector<std::size_t> places(std::string_view issuer, bool leaf_self_signed) const;

  private:
    std::span<const ChainCandidate> candidates_;
    // Subject to its group: the places of the candidates with that subject,
    // in candidate order.
    std::unordered_map<std::string_view, std::size_t> groups_;
    std::vector<std::vector<std::size_t>> members_;
};

// The places in `candidates` of the chain above a leaf issued by `issuer` (a
// name's text form), by the rules of build_chain: the chain build_chain gives
// a leaf is the same for every leaf with the same issuer that is not
// self-signed. For many chains over the same candidates, one ChainIndex.
std::vector<std::size_t> chain_places(std::string issuer, bool leaf_self_signed,
                                      std::span<const ChainCandidate> candidates);

// The same from raw DER, as copies of the candidates: an undecodable leaf has
// an empty chain.
std::vector<Der> build_chain(ByteView leaf_der, std::span<const Der> candidates);

}  // namespace tavrik_sign_core::x509
