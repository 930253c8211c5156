#pragma once

// How certificate records are shown: the numbered three-line text blocks
// (printed by `list` and by `sign` when the user must choose) and the JSON
// array of `list --json`.

#include <chrono>
#include <expected>
#include <span>
#include <string>

#include "cli/general_error.hpp"
#include "core/pkcs11/records.hpp"

namespace tavrik_sign {

// The text blocks of `records`, judged valid or not against `now`. The
// certificates' and tokens' texts are shown with their controls escaped.
std::string format_certificate_list(
    std::span<const tavrik_sign_core::pkcs11::CertificateSummary> records,
    std::chrono::system_clock::time_point now);
std::string format_certificate_list(
    std::span<const tavrik_sign_core::pkcs11::CertificateRecord> records,
    std::chrono::system_clock::time_point now);

// What `list` fails with when its listing, text or JSON, cannot be written.
inline constexpr std::string_view kCertificateListFailure =
    "não foi possível escrever a lista de certificados na saída padrão";

// Writes format_certificate_list to standard output, against one reading of
// the clock taken before the first record.
CommandResult print_certificate_list(
    std::span<const tavrik_sign_core::pkcs11::CertificateSummary> records);
CommandResult print_certificate_list(
    std::span<const tavrik_sign_core::pkcs11::CertificateRecord> records);

// The records as one pretty JSON array with its final line feed, keys in
// declaration order. Fails, writing nothing, when a value cannot be JSON (a
// module path that is not UTF-8).
std::expected<std::string, GeneralError> certificate_records_json(
    std::span<const tavrik_sign_core::pkcs11::CertificateRecord> records);

// The same document written to standard output as it is produced; every
// value is checked before the first byte, so a refusal leaves the output
// untouched.
CommandResult print_certificate_records_json(
    std::span<const tavrik_sign_core::pkcs11::CertificateRecord> records);

}  // namespace tavrik_sign
