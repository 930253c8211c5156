#pragma once

// The issuer chain of a leaf certificate among the CA certificates found
// beside it on the same token.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/x509/certificate.hpp"
#include "core/x509/der.hpp"

namespace tavrik_sign_core::x509 {

// A candidate decoded once, so that building many chains over the same
// candidates never decodes a certificate again.
struct ChainCandidate {
    Der der;
    std::string subject;  // name text forms, the matching keys
    std::string issuer;
    bool self_signed = false;  // subject and issuer encoded alike
};

// Nothing when the bytes do not decode as a certificate; such a candidate
// never enters a chain.
std::optional<ChainCandidate> make_chain_candidate(Der der);

// Copies of the candidates that form the leaf's chain, nearest issuer first,
// without the leaf. Each candidate is used at most once (so cycles end); among
// equal subjects the first in candidate order wins; a self-signed match ends
// the chain and is included. A self-signed leaf has an empty chain.
std::vector<Der> build_chain(const CertificateInfo& leaf,
                             std::span<const ChainCandidate> candidates);

// The same from raw DER: an undecodable leaf has an empty chain.
std::vector<Der> build_chain(ByteView leaf_der, std::span<const Der> candidates);

}  // namespace tavrik_sign_core::x509
