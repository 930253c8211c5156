#pragma once

// The certificate scan: every end-entity certificate that may sign and whose
// private key the token shows (or does not hide) on every initialised token
// of every module tried, each opened through the cache. It never logs in and
// never writes.

#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/pkcs11/discovery.hpp"
#include "core/pkcs11/module_cache.hpp"
#include "core/pkcs11/records.hpp"

namespace tavrik_sign_core::pkcs11 {

// The records of all reachable tokens of the modules `found`, in that order,
// sorted and without repetitions. Fails only with ModuleNotFound (no module
// to try) or NoToken (no slot reached); every other failure is logged and
// passed over.
Result<std::vector<CertificateRecord>> list_certificates(const ModuleCache& modules,
                                                         std::span<const ModuleEntry> found);

// The same scan keeping only what the text listing shows of each record:
// the summaries of the records list_certificates gives, in the same order,
// with the same events logged.
Result<std::vector<CertificateSummary>> list_certificate_summaries(
    const ModuleCache& modules, std::span<const ModuleEntry> found);

// Stable sort by the holder's name, then by id (both as bytes), then drops
// every record whose id equals its predecessor's: of one certificate seen
// twice the first place found is kept.
void sort_certificate_records(std::vector<CertificateRecord>& records);

}  // namespace tavrik_sign_core::pkcs11
