#include "core/x509/decode.hpp"

#include <openssl/err.h>

#include <algorithm>

#include "core/x509/digest.hpp"

namespace tavrik_sign_core::x509 {

namespace {

// Empties OpenSSL's per-thread error queue when it goes out of scope, so that
// one certificate's failure never shows up in the next one's text.
struct ErrorQueueScope {
    ErrorQueueScope() { ERR_clear_error(); }
    ~ErrorQueueScope() { ERR_clear_error(); }
};

std::string openssl_failure_text() {
    // The earliest entry names the innermost fault ("illegal padding"); the
    // later ones only say which enclosing fields were being decoded.
    const unsigned long code = ERR_get_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return std::string("Parsing Error: ") + (reason != nullptr ? reason : "invalid certificate");
}

// The (subject, issuer, serial) encodings, found by walking the TBSCertificate
// fields: [0] version (optional), serialNumber, signature, issuer, validity,
// subject.
struct RawFields {
    ByteView serial, issuer, subject;
};

std::optional<RawFields> raw_fields(const DerElement& certificate) {
    DerCursor top(certificate.content);
    auto tbs = top.next();
    if (!tbs)
        return std::nullopt;
    DerCursor fields(tbs->content);
    auto field = fields.next();
    if (field && field->is(TagClass::ContextSpecific, 0))
        field = fields.next();
    if (!field || !field->is_universal(tag::kInteger))
        return std::nullopt;
    RawFields raw;
    raw.serial = field->content;
    auto signature = fields.next();
    auto issuer = fields.next();
    auto validity = fields.next();
    auto subject = fields.next();
    if (!signature || !issuer || !validity || !subject)
        return std::nullopt;
    raw.issuer = issuer->whole;
    raw.subject = subject->whole;
    return raw;
}

}  // namespace

bool DecodedCertificate::same_names() const {
    return std::ranges::equal(subject_der, issuer_der);
}

std::expected<DecodedCertificate, std::string> decode_certificate(ByteView der) {
    auto outer = read_der_element(der);
    if (!outer)
        return std::unexpected(der_error_text(outer.error()));

    ErrorQueueScope errors;
    const unsigned char* cursor = outer->whole.data();
    DecodedCertificate decoded;
    decoded.x509.reset(d2i_X509(nullptr, &cursor, static_cast<long>(outer->whole.size())));
    if (!decoded.x509)
        return std::unexpected(openssl_failure_text());

    // OpenSSL accepted the structure, so its fields are where DER puts them.
    auto raw = raw_fields(*outer);
    if (!raw)
        return std::unexpected(std::string("Parsing Error: invalid certificate"));
    decoded.subject_der = raw->subject;
    decoded.issuer_der = raw->issuer;
    decoded.serial_octets = raw->serial;
    return decoded;
}

std::string serial_number_hex(ByteView serial_octets) {
    std::string hex = lower_hex(serial_octets);
    const auto first = hex.find_first_not_of('0');
    return first == std::string::npos ? "0" : hex.substr(first);
}

}  // namespace tavrik_sign_core::x509
