/*
 * Builds the `doctor` reports by walking the provider's modules in order, opening each through the
 * provider's cache and listing its slots that hold a token. Each such slot gets its own session,
 * its token information and a count of the certificate objects visible without login, folded into
 * one Present report. Any failure on the way becomes a ProbeFailed report carrying the module
 * path, so one broken module or slot never stops the walk over the rest.
 */
#include "core/pkcs11/probe.hpp"

#include <utility>

#include "core/pkcs11/session.hpp"
#include "core/pkcs11/slots.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

TokenReport probe_failed(const ModuleEntry& entry, AgentError error) {
    return TokenReport{TokenReport::ProbeFailed{entry.path, std::move(error)}};
}

// Raw PKCS#11 failures from slot listing, token reads, sessions and searches go through
// map_pkcs11_error to reach the same AgentError form as a failed load.
TokenReport probe_failed(const ModuleEntry& entry, Pkcs11Failure failure) {
    return probe_failed(entry, map_pkcs11_error(std::move(failure)));
}

bool has_flag(const CK_TOKEN_INFO& info, CK_FLAGS flag) {
    return (info.flags & flag) != 0;
}

// Fills every field but the certificate count, which probe_slot sets once the search has run.
TokenReport::Present present(const ModuleEntry& entry, CK_SLOT_ID slot, const CK_TOKEN_INFO& info) {
    TokenReport::Present report;
    report.module = entry.path;
    report.module_name = entry.name;
    report.label = padded_text(info.label);
    report.manufacturer = padded_text(info.manufacturerID);
    report.model = padded_text(info.model);
    report.serial = padded_text(info.serialNumber);
    report.slot_id = slot;
    report.login_required = has_flag(info, CKF_LOGIN_REQUIRED);
    report.user_pin_locked = has_flag(info, CKF_USER_PIN_LOCKED);
    report.user_pin_final_try = has_flag(info, CKF_USER_PIN_FINAL_TRY);
    report.user_pin_count_low = has_flag(info, CKF_USER_PIN_COUNT_LOW);
    return report;
}

// Exactly one report for the slot. The session is the probe's own and is
// closed when it goes out of scope, whichever way the slot's probe ends.
TokenReport probe_slot(const ModuleEntry& entry, const SharedModule& module, CK_SLOT_ID slot) {
    // Token information is read before any session is opened.
    auto info = read_token_info(*module, slot);
    if (!info)
        return probe_failed(entry, std::move(info.error()));
    auto session = Session::open(module, slot);
    if (!session)
        return probe_failed(entry, std::move(session.error()));
    // Only the handles are counted; no attribute is read, so certificate contents are never
    // fetched.
    auto certificates = find_objects(*session, x509_certificate_template());
    if (!certificates)
        return probe_failed(entry, std::move(certificates.error()));

    TokenReport::Present report = present(entry, slot, *info);
    report.certificates = certificates->size();
    return TokenReport{std::move(report)};
}

}  // namespace

std::vector<TokenReport> probe_tokens(const Pkcs11Provider& provider) {
    std::vector<TokenReport> reports;
    for (const ModuleEntry& entry : provider.found()) {
        auto module = provider.open_module(entry.path);
        if (!module) {
            reports.push_back(probe_failed(entry, std::move(module.error())));
            continue;
        }
        // A failed slot list yields one report for the whole module, and none of its slots is
        // probed.
        auto slots = slots_with_token(**module);
        if (!slots) {
            reports.push_back(probe_failed(entry, std::move(slots.error())));
            continue;
        }
        for (CK_SLOT_ID slot : *slots) reports.push_back(probe_slot(entry, *module, slot));
    }
    return reports;
}

}  // namespace tavrik_sign_core::pkcs11
