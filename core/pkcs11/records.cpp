/*
 * Makes the summaries a text listing shows, taking the token and object labels from the record's
 * PKCS#11 location and the chain length from its certificate count.
 */
#include "core/pkcs11/records.hpp"

namespace tavrik_sign_core::pkcs11 {

CertificateSummary summarize(const CertificateRecord& record) {
    // std::get holds today because KeyLocation has only this one kind.
    const auto& location = std::get<Pkcs11KeyLocation>(record.location);
    return make_summary(record.info, record.id, location.token_label, location.label,
                        record.chain_der.size());
}

std::vector<CertificateSummary> summarize(std::span<const CertificateRecord> records) {
    std::vector<CertificateSummary> summaries;
    summaries.reserve(records.size());
    for (const CertificateRecord& record : records) summaries.push_back(summarize(record));
    return summaries;
}

}  // namespace tavrik_sign_core::pkcs11
