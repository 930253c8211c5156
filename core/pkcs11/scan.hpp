#pragma once

// The certificate scan: every end-entity certificate that may sign and whose
// private key the token shows (or does not hide) on every initialised token
// of every module the provider tries. It never logs in and never writes.

#include <vector>

#include "core/error.hpp"
#include "core/pkcs11/provider.hpp"
#include "core/pkcs11/records.hpp"

namespace tavrik_sign_core::pkcs11 {

// The records of all reachable tokens, sorted and without repetitions. Fails
// only with ModuleNotFound (no module to try) or NoToken (no slot reached);
// every other failure is logged and passed over.
Result<std::vector<CertificateRecord>> list_certificates(const Pkcs11Provider& provider);

// The same scan keeping only what the text listing shows of each record:
// the summaries of the records list_certificates gives, in the same order,
// with the same events logged.
Result<std::vector<CertificateSummary>> list_certificate_summaries(const Pkcs11Provider& provider);

// Stable sort by the holder's name, then by id (both as bytes), then drops
// every record whose id equals its predecessor's: of one certificate seen
// twice the first place found is kept.
void sort_certificate_records(std::vector<CertificateRecord>& records);

}  // namespace tavrik_sign_core::pkcs11
