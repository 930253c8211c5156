#include "core/pkcs11/scan.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>

#include "core/log/log.hpp"
#include "core/pkcs11/session.hpp"
#include "core/pkcs11/slots.hpp"
#include "core/x509/chain.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

constexpr std::string_view kTarget = "tavrik_sign_core::pkcs11::provider";
constexpr std::array<CK_ATTRIBUTE_TYPE, 3> kCertificateAttributes = {CKA_VALUE, CKA_ID, CKA_LABEL};
constexpr std::array<CK_ATTRIBUTE_TYPE, 1> kKeyAttributes = {CKA_ID};

using Bytes = std::vector<std::uint8_t>;

// What one slot shows, kept only while the slot is scanned; the CA
// certificates then stay with the records whose chains they are in.
struct SlotContents {
    std::vector<x509::ChainCandidate> authorities;  // in object order
    x509::CertificateChain::Pool authority_der;     // place for place with `authorities`
    // One record for each end-entity certificate, in object order, built in
    // place: records are large, and a second list of them would double the
    // scan's memory.
    std::vector<CertificateRecord> leaves;
};

// DEBUG events are dropped by the usual filter; their texts are built only
// when they will be written.
bool debug_enabled() {
    return log::enabled(log::Level::Debug, kTarget);
}

void debug_skip(std::string_view message, const std::string& label) {
    if (debug_enabled())
        log::emit(log::Level::Debug, kTarget, message, {{"label", log::debug_text(label)}});
}

// Files one certificate object among the authorities or the leaves. Objects
// without a value, or whose value does not parse, are passed over. A leaf
// takes its place from `slot`, which holds the module, slot and token label.
void take_certificate(SlotContents& contents, std::vector<AttributeValue>& values,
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
    CertificateRecord& record = contents.leaves.emplace_back();
    record.id = info->fingerprint_sha256;
    record.info = std::move(*info);
    record.der = std::move(*value);
    record.location = Pkcs11KeyLocation{slot.module, slot.slot_id, slot.token_label,
                                        std::move(values[1]).value_or(Bytes{}), std::move(label)};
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
bool passed_over(const CertificateRecord& leaf, const std::vector<Bytes>& sorted_key_ids) {
    const auto& location = std::get<Pkcs11KeyLocation>(leaf.location);
    if (!key_visible(location.key_id, sorted_key_ids)) {
        debug_skip("certificado sem chave privada visível; ignorado", location.label);
        return true;
    }
    if (!leaf.info.can_sign) {
        debug_skip("certificado sem keyUsage de assinatura; ignorado", location.label);
        return true;
    }
    return false;
}

Result<std::vector<CertificateRecord>> scan_slot(const SharedModule& module,
                                                 const ModuleEntry& entry, CK_SLOT_ID slot) {
    auto info = read_token_info(*module, slot);
    const Pkcs11KeyLocation place{
        entry.path, slot, info ? token_label(*info) : std::string(), {}, {}};

    auto session = Session::open(module, slot);
    if (!session)
        return fail(map_pkcs11_error(std::move(session.error())));
    auto certificates = find_objects(*session, x509_certificate_template());
    if (!certificates)
        return fail(map_pkcs11_error(std::move(certificates.error())));

    SlotContents contents;
    contents.leaves.reserve(certificates->size());
    for (CK_OBJECT_HANDLE certificate : *certificates) {
        auto values = read_attributes(*session, certificate, kCertificateAttributes);
        if (!values)
            return fail(map_pkcs11_error(std::move(values.error())));
        take_certificate(contents, *values, place);
    }
    const std::vector<Bytes> key_ids = private_key_ids(*session);

    // Kept leaves close up in object order; the events of those passed over
    // come in that order too.
    std::size_t kept = 0;
    for (CertificateRecord& leaf : contents.leaves) {
        if (passed_over(leaf, key_ids))
            continue;
        if (&leaf != &contents.leaves[kept])
            contents.leaves[kept] = std::move(leaf);
        ++kept;
    }
    contents.leaves.erase(contents.leaves.begin() + static_cast<std::ptrdiff_t>(kept),
                          contents.leaves.end());
    const auto authority_der =
        std::make_shared<const x509::CertificateChain::Pool>(std::move(contents.authority_der));
    for (CertificateRecord& record : contents.leaves)
        record.chain_der = x509::build_chain(record.info, contents.authorities, authority_der);
    (void)session->close();
    return std::move(contents.leaves);
}

// Appends the records of every initialised token of one module; returns
// whether any slot was reached.
bool scan_module(const Pkcs11Provider& provider, const ModuleEntry& entry,
                 std::vector<CertificateRecord>& records) {
    const std::string module_text = display_path(entry.path);
    auto module = provider.open_module(entry.path);
    if (!module) {
        log::emit(log::Level::Warn, kTarget, fmt_agent_error(module.error()),
                  {{"module", module_text}});
        return false;
    }
    auto slots = slots_with_token(**module);
    if (!slots) {
        log::emit(log::Level::Warn, kTarget,
                  "get_slots_with_token: " + describe_pkcs11_failure(slots.error()),
                  {{"module", module_text}});
        return false;
    }
    for (CK_SLOT_ID slot : *slots) {
        auto found = scan_slot(*module, entry, slot);
        if (!found) {
            log::emit(log::Level::Warn, kTarget, fmt_agent_error(found.error()),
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

}  // namespace

void sort_certificate_records(std::vector<CertificateRecord>& records) {
    // Records are large: the sort orders their positions, then each record
    // moves about once, in place, so that no second list of them is held.
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::string compares through char_traits<char>, byte by byte as unsigned.
    std::stable_sort(order.begin(), order.end(), [&records](std::size_t a, std::size_t b) {
        const CertificateRecord& left = records[a];
        const CertificateRecord& right = records[b];
        if (int by_name = left.info.name.compare(right.info.name); by_name != 0)
            return by_name < 0;
        return left.id < right.id;
    });
    // Position p takes the record at order[p]; each cycle of the
    // permutation is followed once.
    std::vector<bool> placed(records.size(), false);
    for (std::size_t start = 0; start < records.size(); ++start) {
        if (placed[start])
            continue;
        CertificateRecord first = std::move(records[start]);
        std::size_t at = start;
        for (; order[at] != start; at = order[at]) {
            records[at] = std::move(records[order[at]]);
            placed[at] = true;
        }
        records[at] = std::move(first);
        placed[at] = true;
    }
    records.erase(std::unique(records.begin(), records.end(),
                              [](const CertificateRecord& kept, const CertificateRecord& next) {
                                  return kept.id == next.id;
                              }),
                  records.end());
}

Result<std::vector<CertificateRecord>> list_certificates(const Pkcs11Provider& provider) {
    std::vector<CertificateRecord> records;
    bool reached = false;
    for (const ModuleEntry& entry : provider.found()) {
        if (scan_module(provider, entry, records))
            reached = true;
    }
    if (!reached) {
        if (provider.found().empty())
            return fail(err::ModuleNotFound{"nenhum driver PKCS#11 encontrado nesta máquina"});
        return fail(err::NoToken{});
    }
    sort_certificate_records(records);
    return records;
}

}  // namespace tavrik_sign_core::pkcs11
