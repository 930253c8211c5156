#pragma once

// Picking the certificate to sign with from what the tokens hold: the only
// one when no selector is given, otherwise the first record that the selector
// names by fingerprint prefix, CPF, CNPJ or part of the holder's name.

#include <optional>
#include <span>
#include <string>

#include "core/pkcs11/records.hpp"

namespace tavrik_sign_core::flow {

// Records are walked in the order given; the first one that passes any test
// wins, so an earlier record matching by name beats a later one matching by
// fingerprint.
std::optional<pkcs11::CertificateRecord> select_certificate(
    std::span<const pkcs11::CertificateRecord> records, const std::optional<std::string>& selector);

// The full Unicode default lower-casing of UTF-8 text (final sigma included),
// independent of the machine's locale.
std::string unicode_lower(std::string_view text);

}  // namespace tavrik_sign_core::flow
