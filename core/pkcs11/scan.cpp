#include "core/pkcs11/scan.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/log/escaping.hpp"
#include "core/log/log.hpp"
#include "core/pkcs11/log_target.hpp"
#include "core/pkcs11/session.hpp"
#include "core/pkcs11/slots.hpp"
#include "core/x509/chain.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

constexpr std::array<CK_ATTRIBUTE_TYPE, 3> kCertificateAttributes = {CKA_VALUE, CKA_ID, CKA_LABEL};
constexpr std::array<CK_ATTRIBUTE_TYPE, 1> kKeyAttributes = {CKA_ID};
constexpr std::size_t kDecodeBatch = 16;  // certificate objects read before they are decoded

using Bytes = std::vector<std::uint8_t>;
using Chain = std::vector<std::size_t>;  // places among a slot's CA certificates

// What the end of a slot needs of a leaf beside the form the listing keeps
// it in.
struct LeafFacts {
    Bytes key_id;            // the object's CKA_ID, possibly empty
    std::size_t issuer = 0;  // place among the slot's distinct issuer names
    bool self_signed = false;
    bool can_sign = false;
};

// The distinct issuer names of a slot's leaves. The leaves of a token mostly
// share an issuer, whose chain is then found once for all of them.
class IssuerNames {
  public:
    std::size_t place_of(const std::string& name) {
        auto [entry, added] = places_.try_emplace(name, names_.size());
        if (added)
            names_.push_back(&entry->first);
        return entry->second;
    }

    // Place for place with the names.
    std::vector<Chain> chains(std::span<const x509::ChainCandidate> authorities) const {
        std::vector<Chain> chains;
        chains.reserve(names_.size());
        if (names_.empty())
            return chains;
        const x509::ChainIndex index(authorities);
        for (const std::string* name : names_) chains.push_back(index.places(*name, false));
        return chains;
    }

  private:
    std::unordered_map<std::string, std::size_t> places_;
    std::vector<const std::string*> names_;  // in order of first sight
};

// What one slot shows, kept only while the slot is scanned; the CA
// certificates then stay with the records whose chains they are in. `Kept`
// is the form the listing keeps a leaf in: a whole record or its summary.
template <class Kept>
struct SlotContents {
    std::vector<x509::ChainCandidate> authorities;  // in object order
    x509::CertificateChain::Pool authority_der;     // place for place with `authorities`
    IssuerNames issuers;
    // One for each end-entity certificate, in object order, built in place:
    // records are large, and a second list of them would double the scan's
    // memory.
    std::vector<Kept> leaves;
    std::vector<LeafFacts> facts;  // place for place with `leaves`
};

// A leaf as a record, all but its key identifier and chain, which it gets
// once the slot's keys and CA certificates are known.
void keep_leaf(CertificateRecord& record, x509::CertificateInfo& info, Bytes& der,
               std::string& label, const Pkcs11KeyLocation& slot) {
    record.id = info.fingerprint_sha256;
    record.info = std::move(info);
    record.der = std::move(der);
    record.location =
        Pkcs11KeyLocation{slot.module, slot.slot_id, slot.token_label, {}, std::move(label)};
}

// A leaf as its summary; the certificate's bytes and the other fields are
// dropped at once.
void keep_leaf(CertificateSummary& summary, x509::CertificateInfo& info, Bytes&, std::string& label,
               const Pkcs11KeyLocation& slot) {
    std::string id = std::move(info.fingerprint_sha256);
    summary = make_summary(std::move(info), std::move(id), slot.token_label, std::move(label), 0);
}

void finish_leaf(CertificateRecord& record, LeafFacts& facts, const Chain& chain,
                 const std::shared_ptr<const x509::CertificateChain::Pool>& authority_der) {
    std::get<Pkcs11KeyLocation>(record.location).key_id = std::move(facts.key_id);
    record.chain_der = x509::CertificateChain(authority_der, chain);
}

void finish_leaf(CertificateSummary& summary, LeafFacts&, const Chain& chain,
                 const std::shared_ptr<const x509::CertificateChain::Pool>&) {
    summary.chain_length = chain.size();
}

const std::string& leaf_label(const CertificateRecord& record) {
    return std::get<Pkcs11KeyLocation>(record.location).label;
}

const std::string& leaf_label(const CertificateSummary& summary) {
    return summary.label;
}

const std::string& order_name(const CertificateRecord& record) {
    return record.info.name;
}

const std::string& order_name(const CertificateSummary& summary) {
    return summary.name;
}

// DEBUG events are dropped by the usual filter; their texts are built only
// when they will be written.
bool debug_enabled() {
    return log::enabled(log::Level::Debug, kLogTarget);
}

void debug_skip(std::string_view message, const std::string& label) {
    if (debug_enabled())
        log::emit(log::Level::Debug, kLogTarget, message, {{"label", log::debug_text(label)}});
}

// Files one certificate object among the authorities or the leaves. Objects
// without a value, or whose value does not parse, are passed over. A leaf
// takes its place from `slot`, which holds the module, slot and token label.
template <class Kept>
void take_certificate(SlotContents<Kept>& contents, std::vector<AttributeValue>& values,
                      const Pkcs11KeyLocation& slot) {
    auto& value = values[0];
    if (!value)
        return;
    std::string label = values[2] ? token_text(*values[2]) : std::string();
    auto info = x509::parse_certificate(*value);
    if (!info) {
        if (debug_enabled())
            debug_skip("certificado ignorado: " + fmt_agent_error(info.error()), label);
        return;
    }
    if (info->is_ca) {
        // The parse already gave the names a chain matches on; no second decode.
        contents.authorities.push_back(x509::ChainCandidate{
            std::move(info->subject), std::move(info->issuer), info->self_signed});
        contents.authority_der.push_back(std::move(*value));
        return;
    }
    contents.facts.push_back(LeafFacts{std::move(values[1]).value_or(Bytes{}),
                                       contents.issuers.place_of(info->issuer), info->self_signed,
                                       info->can_sign});
    keep_leaf(contents.leaves.emplace_back(), *info, *value, label, slot);
}

// The CKA_ID of every private key the session shows, sorted so that each
// certificate's test is a binary search. A failed search means no keys; a key
// whose identifier cannot be read is passed over.
std::vector<Bytes> private_key_ids(const Session& session) {
    std::vector<Bytes> ids;
    auto keys = find_objects(session, private_key_template());
    if (!keys)
        return ids;
    for (CK_OBJECT_HANDLE key : *keys) {
        auto values = read_attributes(session, key, kKeyAttributes);
        if (values && values->front())
            ids.push_back(std::move(*values->front()));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// With no keys visible (many tokens hide them before login) or no identifier
// on the certificate, nothing speaks against the key being there. Identifiers
// match when they have the same length and the same bytes.
bool key_visible(const Bytes& key_id, const std::vector<Bytes>& sorted_key_ids) {
    if (sorted_key_ids.empty() || key_id.empty())
        return true;
    return std::binary_search(sorted_key_ids.begin(), sorted_key_ids.end(), key_id);
}

// Whether a leaf is passed over, saying why at DEBUG: its key is not among
// those the token shows, or it may not sign.
bool passed_over(const LeafFacts& facts, const std::string& label,
                 const std::vector<Bytes>& sorted_key_ids) {
    if (!key_visible(facts.key_id, sorted_key_ids)) {
        debug_skip("certificado sem chave privada visível; ignorado", label);
        return true;
    }
    if (!facts.can_sign) {
        debug_skip("certificado sem keyUsage de assinatura; ignorado", label);
        return true;
    }
    return false;
}

template <class Kept>
Result<std::vector<Kept>> scan_slot(const SharedModule& module, const ModuleEntry& entry,
                                    CK_SLOT_ID slot) {
    auto info = read_token_info(*module, slot);
    const Pkcs11KeyLocation place{
        entry.path, slot, info ? token_label(*info) : std::string(), {}, {}};

    auto session = Session::open(module, slot);
    if (!session)
        return fail(map_pkcs11_error(std::move(session.error())));
    auto certificates = find_objects(*session, x509_certificate_template());
    if (!certificates)
        return fail(map_pkcs11_error(std::move(certificates.error())));

    SlotContents<Kept> contents;
    contents.leaves.reserve(certificates->size());
    contents.facts.reserve(certificates->size());
    // Objects are read a few at a time and then decoded together. Decoding
    // between every two reads leaves the module's and the system's data
    // colder for the next read, and a token's reads are most of what the
    // listing waits for; a small batch keeps both warm and holds little.
    std::vector<std::vector<AttributeValue>> pending;
    pending.reserve(kDecodeBatch);
    const auto take_pending = [&] {
        for (auto& values : pending) take_certificate(contents, values, place);
        pending.clear();
    };
    for (CK_OBJECT_HANDLE certificate : *certificates) {
        auto values = read_attributes(*session, certificate, kCertificateAttributes);
        if (!values) {
            take_pending();  // the objects read before still tell why they were passed over
            return fail(map_pkcs11_error(std::move(values.error())));
        }
        pending.push_back(std::move(*values));
        if (pending.size() == kDecodeBatch)
            take_pending();
    }
    take_pending();
    const std::vector<Bytes> key_ids = private_key_ids(*session);

    const auto authority_der =
        std::make_shared<const x509::CertificateChain::Pool>(std::move(contents.authority_der));
    const std::vector<Chain> chains = contents.issuers.chains(contents.authorities);
    const Chain no_chain;
    // Kept leaves close up in object order; the events of those passed over
    // come in that order too.
    std::size_t kept = 0;
    for (std::size_t at = 0; at < contents.leaves.size(); ++at) {
        LeafFacts& facts = contents.facts[at];
        if (passed_over(facts, leaf_label(contents.leaves[at]), key_ids))
            continue;
        if (at != kept)
            contents.leaves[kept] = std::move(contents.leaves[at]);
        finish_leaf(contents.leaves[kept], facts,
                    facts.self_signed ? no_chain : chains[facts.issuer], authority_der);
        ++kept;
    }
    contents.leaves.erase(contents.leaves.begin() + static_cast<std::ptrdiff_t>(kept),
                          contents.leaves.end());
    (void)session->close();
    return std::move(contents.leaves);
}

// Appends the records of every initialised token of one module; returns
// whether any slot was reached.
template <class Kept>
bool scan_module(const ModuleCache& modules, const ModuleEntry& entry, std::vector<Kept>& records) {
    const std::string module_text = display_path(entry.path);
    auto module = modules.open(entry.path);
    if (!module) {
        log::emit(log::Level::Warn, kLogTarget, fmt_agent_error(module.error()),
                  {{"module", module_text}});
        return false;
    }
    auto slots = slots_with_token(**module);
    if (!slots) {
        log::emit(log::Level::Warn, kLogTarget,
                  "get_slots_with_token: " + describe_pkcs11_failure(slots.error()),
                  {{"module", module_text}});
        return false;
    }
    for (CK_SLOT_ID slot : *slots) {
        auto found = scan_slot<Kept>(*module, entry, slot);
        if (!found) {
            log::emit(log::Level::Warn, kLogTarget, fmt_agent_error(found.error()),
                      {{"module", module_text}, {"slot", std::to_string(slot)}});
            continue;
        }
        if (records.empty())
            records = std::move(*found);  // the usual single token: no copy
        else
            std::move(found->begin(), found->end(), std::back_inserter(records));
    }
    return !slots->empty();
}

// Stable sort by the holder's name, then by id (both as bytes), then drops
// every entry whose id equals its predecessor's.
template <class Kept>
void sort_listing(std::vector<Kept>& records) {
    // Records are large: the sort orders their positions, then each record
    // moves about once, in place, so that no second list of them is held.
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::string compares through char_traits<char>, byte by byte as unsigned.
    std::stable_sort(order.begin(), order.end(), [&records](std::size_t a, std::size_t b) {
        const Kept& left = records[a];
        const Kept& right = records[b];
        if (int by_name = order_name(left).compare(order_name(right)); by_name != 0)
            return by_name < 0;
        return left.id < right.id;
    });
    // Position p takes the record at order[p]; each cycle of the
    // permutation is followed once.
    std::vector<bool> placed(records.size(), false);
    for (std::size_t start = 0; start < records.size(); ++start) {
        if (placed[start])
            continue;
        Kept first = std::move(records[start]);
        std::size_t at = start;
        for (; order[at] != start; at = order[at]) {
            records[at] = std::move(records[order[at]]);
            placed[at] = true;
        }
        records[at] = std::move(first);
        placed[at] = true;
    }
    records.erase(
        std::unique(records.begin(), records.end(),
                    [](const Kept& kept, const Kept& next) { return kept.id == next.id; }),
        records.end());
}

template <class Kept>
Result<std::vector<Kept>> scan_all(const ModuleCache& modules, std::span<const ModuleEntry> found) {
    std::vector<Kept> records;
    bool reached = false;
    for (const ModuleEntry& entry : found) {
        if (scan_module(modules, entry, records))
            reached = true;
    }
    if (!reached) {
        if (found.empty())
            return fail(err::ModuleNotFound{"nenhum driver PKCS#11 encontrado nesta máquina"});
        return fail(err::NoToken{});
    }
    sort_listing(records);
    return records;
}

}  // namespace

void sort_certificate_records(std::vector<CertificateRecord>& records) {
    sort_listing(records);
}

Result<std::vector<CertificateRecord>> list_certificates(const ModuleCache& modules,
                                                         std::span<const ModuleEntry> found) {
    return scan_all<CertificateRecord>(modules, found);
}

Result<std::vector<CertificateSummary>> list_certificate_summaries(
    const ModuleCache& modules, std::span<const ModuleEntry> found) {
    return scan_all<CertificateSummary>(modules, found);
}

}  // namespace tavrik_sign_core::pkcs11
