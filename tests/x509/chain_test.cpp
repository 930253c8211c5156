#include "core/x509/chain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/x509/cert_builder.hpp"

namespace tavrik_sign_core::x509 {
namespace {

using namespace testing;

Bytes issued(std::string_view subject, std::string_view issuer, std::uint8_t serial = 1) {
    CertificateSpec spec;
    spec.subject = simple_name(subject);
    spec.issuer = simple_name(issuer);
    spec.serial = {serial};
    return build_certificate(spec);
}

// Both entry points must agree: the scan's pre-decoded candidates, whose
// certificates a shared pool holds, and raw DER.
std::vector<Der> chain(const Bytes& leaf, const std::vector<Bytes>& candidates) {
    const std::vector<Der> raw = build_chain(leaf, candidates);
    const auto info = parse_certificate(leaf);
    if (info) {
        std::vector<ChainCandidate> decoded;
        auto pool = std::make_shared<CertificateChain::Pool>();
        for (const Bytes& der : candidates) {
            if (auto candidate = make_chain_candidate(der)) {
                decoded.push_back(std::move(*candidate));
                pool->push_back(der);
            }
        }
        EXPECT_EQ(build_chain(*info, decoded, pool), CertificateChain(raw));
    }
    return raw;
}

TEST(BuildChain, Cases) {
    const Bytes root = issued("Raiz", "Raiz");
    const Bytes intermediate = issued("AC Intermediaria", "Raiz");
    const Bytes twin = issued("AC Intermediaria", "Raiz", 2);
    const Bytes leaf = issued("FULANO:123", "AC Intermediaria");
    const Bytes a = issued("A", "B"), b = issued("B", "A");
    const Bytes garbage{0x30, 0x03, 0x02, 0x01, 0x00};
    struct Case {
        const char* what;
        Bytes leaf;
        std::vector<Bytes> candidates;
        std::vector<Der> expected;
    };
    const std::vector<Case> cases = {
        {"whole chain, nearest first, whatever the candidate order",
         leaf,
         {root, intermediate},
         {intermediate, root}},
        {"missing root: one entry", leaf, {intermediate}, {intermediate}},
        {"two intermediates with one subject: the first",
         leaf,
         {twin, root, intermediate},
         {twin, root}},
        {"self-signed leaf: empty even with candidates", root, {root, intermediate}, {}},
        {"no matching issuer", leaf, {issued("Outra", "Raiz")}, {}},
        {"a cycle ends once every candidate is used", issued("X", "A"), {a, b}, {a, b}},
        {"undecodable candidates are skipped", leaf, {garbage, intermediate}, {intermediate}},
        {"undecodable leaf", garbage, {intermediate, root}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chain(c.leaf, c.candidates), c.expected);
    }
}

TEST(BuildChain, MatchesByNameTextAcrossStringTypes) {
    // The issuer is written as PrintableString in the leaf and UTF8String in
    // the intermediate's subject: the texts agree, so the chain is found.
    CertificateSpec leaf;
    leaf.issuer = name({{{"2.5.4.3", kPrintable, bytes_of("AC")}}});
    CertificateSpec intermediate;
    intermediate.subject = name({{{"2.5.4.3", kUtf8, bytes_of("AC")}}});
    const Bytes intermediate_der = build_certificate(intermediate);
    EXPECT_EQ(chain(build_certificate(leaf), {intermediate_der}),
              std::vector<Der>{intermediate_der});
}

// A token holding a long line of CA certificates: each step of the chain
// finds its issuer by subject, not by a walk over every candidate, so that
// the chain costs as many steps as it is long.
TEST(BuildChain, LongLineOfAuthoritiesIsFollowedInLinearTime) {
    constexpr std::size_t kAuthorities = 60000;
    std::vector<ChainCandidate> candidates;
    candidates.reserve(kAuthorities);
    // Stored from the top down, so that every step's issuer lies far behind.
    for (std::size_t k = kAuthorities; k-- > 0;) {
        const bool top = k + 1 == kAuthorities;
        candidates.push_back(ChainCandidate{"CN=AC " + std::to_string(k),
                                            "CN=AC " + std::to_string(top ? k : k + 1), top});
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::size_t> places = chain_places("CN=AC 0", false, candidates);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(places.size(), kAuthorities);
    EXPECT_EQ(places.front(), kAuthorities - 1);
    EXPECT_EQ(places.back(), 0u);
    // Linear: a few milliseconds even in a sanitizer build; the walk over
    // every candidate at each step takes many seconds.
    EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tavrik_sign_core::x509
