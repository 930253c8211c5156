#pragma once

// What the certificate scan finds: one record per certificate with a usable
// key on a token, and where that key lives. Records are plain values that
// hold no reference to a module, session or provider; the records of one slot
// share the slot's CA certificates, which never change once read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/x509/certificate.hpp"
#include "core/x509/chain.hpp"

namespace tavrik_sign_core::pkcs11 {

// A key reached through a PKCS#11 module.
struct Pkcs11KeyLocation {
    std::filesystem::path module;  // the module entry's path, as the provider loads it
    std::uint64_t slot_id = 0;
    std::string token_label;           // empty when the token information was unreadable
    std::vector<std::uint8_t> key_id;  // the certificate object's CKA_ID; may be empty
    std::string label;                 // the certificate object's CKA_LABEL as text
};

// Tagged by its kind; there is one kind today.
using KeyLocation = std::variant<Pkcs11KeyLocation>;

// The tag text of a location's kind.
inline std::string_view key_location_kind(const KeyLocation&) {
    return "pkcs11";
}

struct CertificateRecord {
    std::string id;  // the SHA-256 fingerprint of `der`, 64 lowercase hex digits
    std::string provider = "pkcs11";
    x509::CertificateInfo info;
    x509::Der der;                     // the certificate object's CKA_VALUE, exactly as read
    x509::CertificateChain chain_der;  // issuers from the same slot, nearest first
    KeyLocation location;
};

// What the text listing shows of a record, and what records are ordered by.
// A text listing of many certificates holds these instead of whole records,
// which also hold the certificate's bytes and every decoded field: about ten
// times the memory, and on a large token most of the listing's time.
struct CertificateSummary {
    std::string id;  // the record's id
    std::string name;
    std::optional<std::string> cpf;
    std::optional<std::string> cnpj;
    std::string issuer_common_name;
    std::chrono::sys_seconds not_before{};
    std::chrono::sys_seconds not_after{};
    std::string token_label;
    std::string label;  // the certificate object's
    std::size_t chain_length = 0;

    bool operator==(const CertificateSummary&) const = default;
};

// The summary of a certificate from its parsed fields and where it was
// found; the fields are copied from `info`, or moved when it is an rvalue.
template <class Info>
CertificateSummary make_summary(Info&& info, std::string id, std::string token_label,
                                std::string label, std::size_t chain_length) {
    return CertificateSummary{std::move(id),
                              std::forward<Info>(info).name,
                              std::forward<Info>(info).cpf,
                              std::forward<Info>(info).cnpj,
                              std::forward<Info>(info).issuer_common_name,
                              info.not_before,
                              info.not_after,
                              std::move(token_label),
                              std::move(label),
                              chain_length};
}

CertificateSummary summarize(const CertificateRecord& record);
std::vector<CertificateSummary> summarize(std::span<const CertificateRecord> records);

}  // namespace tavrik_sign_core::pkcs11
