#pragma once

// The parsed form of an X.509 certificate read from a token: names, the
// ICP-Brasil identifiers of its subjectAltName, validity, serial, fingerprint
// and the three flags the certificate scan and the listing rely on.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tavrik_sign_core::x509 {

// DER bytes of one certificate, exactly as read.
using Der = std::vector<std::uint8_t>;

// A plain value, built only by parse_certificate. The field order is the key
// order of its JSON form.
struct CertificateInfo {
    std::string subject;             // text form of the subject name
    std::string issuer;              // text form of the issuer name
    std::string common_name;         // first common name of the subject, or empty
    std::string issuer_common_name;  // first common name of the issuer, or empty
    std::string name;                // common_name up to its first ':', trimmed
    std::optional<std::string> cpf;
    std::optional<std::string> cnpj;
    std::optional<std::string> cpf_responsavel;
    std::optional<std::string> nome_responsavel;
    // One entry per otherName value; std::string orders keys byte by byte.
    std::map<std::string, std::string> identifiers;
    std::chrono::sys_seconds not_before{};  // UTC, whole seconds
    std::chrono::sys_seconds not_after{};   // UTC, whole seconds
    std::string serial_number_hex;          // lowercase, no leading zeros, "0" at least
    std::string fingerprint_sha256;         // sha256_hex of the whole input
    bool is_ca = false;
    bool self_signed = false;
    bool can_sign = false;

    bool operator==(const CertificateInfo&) const = default;
};

// Fails only with an InvalidCertificate error. Bytes after the certificate's
// outer DER element are not decoded but do count for the fingerprint.
Result<CertificateInfo> parse_certificate(std::span<const std::uint8_t> der);

}  // namespace tavrik_sign_core::x509
