#include "core/x509/decode.hpp"

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>

#include "core/x509/digest.hpp"
#include "core/x509/minimal_serial.hpp"
#include "core/x509/strict_fields.hpp"

namespace tavrik_sign_core::x509 {

// The certificate as RFC 5280 lays it out, field for field as OpenSSL's own
// X509 template declares it, except for the public key: there OpenSSL's
// X509_PUBKEY reads the same SEQUENCE { algorithm, subjectPublicKey } and then
// tries to build a key object, whose failure it never reports. Acceptance and
// failure reasons are therefore those of d2i_X509.
struct PublicKeyInfo {
    X509_ALGOR* algorithm;
    ASN1_BIT_STRING* public_key;
};

struct TbsCertificate {
    ASN1_INTEGER* version;
    ASN1_INTEGER* serial_number;
    X509_ALGOR* signature;
    X509_NAME* issuer;
    X509_VAL* validity;
    X509_NAME* subject;
    PublicKeyInfo* key;
    ASN1_BIT_STRING* issuer_uid;
    ASN1_BIT_STRING* subject_uid;
    STACK_OF(X509_EXTENSION) * extensions;
};

struct CertificateStructure {
    TbsCertificate* tbs;
    X509_ALGOR* signature_algorithm;
    ASN1_BIT_STRING* signature;
};

ASN1_SEQUENCE(PublicKeyInfo) =
    {
        ASN1_SIMPLE(PublicKeyInfo, algorithm, X509_ALGOR),
        ASN1_SIMPLE(PublicKeyInfo, public_key, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(PublicKeyInfo)

        ASN1_SEQUENCE(TbsCertificate) =
            {
                ASN1_EXP_OPT(TbsCertificate, version, ASN1_INTEGER, 0),
                ASN1_SIMPLE(TbsCertificate, serial_number, ASN1_INTEGER),
                ASN1_SIMPLE(TbsCertificate, signature, X509_ALGOR),
                ASN1_SIMPLE(TbsCertificate, issuer, X509_NAME),
                ASN1_SIMPLE(TbsCertificate, validity, X509_VAL),
                ASN1_SIMPLE(TbsCertificate, subject, X509_NAME),
                ASN1_SIMPLE(TbsCertificate, key, PublicKeyInfo),
                ASN1_IMP_OPT(TbsCertificate, issuer_uid, ASN1_BIT_STRING, 1),
                ASN1_IMP_OPT(TbsCertificate, subject_uid, ASN1_BIT_STRING, 2),
                ASN1_EXP_SEQUENCE_OF_OPT(TbsCertificate, extensions, X509_EXTENSION, 3),
} static_ASN1_SEQUENCE_END(TbsCertificate)

                ASN1_SEQUENCE(CertificateStructure) =
                    {
                        ASN1_SIMPLE(CertificateStructure, tbs, TbsCertificate),
                        ASN1_SIMPLE(CertificateStructure, signature_algorithm, X509_ALGOR),
                        ASN1_SIMPLE(CertificateStructure, signature, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(CertificateStructure)

                        void CertificateStructureFree::operator()(
                            CertificateStructure* structure) const {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(structure), ASN1_ITEM_rptr(CertificateStructure));
}

namespace {

// Empties OpenSSL's per-thread error queue when it goes out of scope, so that
// one certificate's failure never shows up in the next one's text.
struct ErrorQueueScope {
    ErrorQueueScope() { ERR_clear_error(); }
    ~ErrorQueueScope() { ERR_clear_error(); }
};

ByteView string_bytes(const ASN1_STRING* string) {
    return ByteView(ASN1_STRING_get0_data(string),
                    static_cast<std::size_t>(ASN1_STRING_length(string)));
}

EncodedTime encoded_time(const ASN1_TIME* time) {
    return {ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME, string_bytes(time)};
}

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
std::optional<EncodedParts> encoded_parts(const DerElement& certificate) {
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
    EncodedParts parts;
    parts.serial_octets = field->content;
    auto signature = fields.next();
    auto issuer = fields.next();
    auto validity = fields.next();
    auto subject = fields.next();
    if (!signature || !issuer || !validity || !subject)
        return std::nullopt;
    parts.issuer_der = issuer->whole;
    parts.subject_der = subject->whole;
    return parts;
}

// Reads the outer element and hands its bytes, the serial made minimal, to
// `openssl_decode` (which stores what it decoded into `decoded` and says
// whether it succeeded), then locates the encoded parts in the bytes as given.
template <class Decoded, class OpensslDecode>
std::expected<Decoded, std::string> decode_with(ByteView der, OpensslDecode openssl_decode) {
    auto outer = read_der_element(der);
    if (!outer)
        return std::unexpected(der_error_text(outer.error()));

    ErrorQueueScope errors;
    Decoded decoded;
    const auto minimal = with_minimal_serial(*outer);
    if (!openssl_decode(minimal ? ByteView(*minimal) : outer->whole, decoded))
        return std::unexpected(openssl_failure_text());

    // OpenSSL accepted the structure, so its fields are where DER puts them.
    auto parts = encoded_parts(*outer);
    if (!parts)
        return std::unexpected(std::string("Parsing Error: invalid certificate"));
    static_cast<EncodedParts&>(decoded) = *parts;
    return decoded;
}

}  // namespace

bool EncodedParts::same_names() const {
    return std::ranges::equal(subject_der, issuer_der);
}

std::expected<DecodedCertificate, std::string> decode_certificate(ByteView der) {
    return decode_with<DecodedCertificate>(der, [](ByteView whole, DecodedCertificate& decoded) {
        const unsigned char* cursor = whole.data();
        decoded.x509.reset(d2i_X509(nullptr, &cursor, static_cast<long>(whole.size())));
        return decoded.x509 != nullptr;
    });
}

std::expected<CertificateFields, std::string> decode_certificate_fields(ByteView der) {
    // Tokens hold plain DER, and reading it costs a small part of what
    // OpenSSL's decoding does; OpenSSL still has the last word on the rest.
    if (auto outer = read_der_element(der)) {
        if (auto fields = read_strict_fields(*outer))
            return std::move(*fields);
    }
    return decode_with<CertificateFields>(der, [](ByteView whole, CertificateFields& decoded) {
        const unsigned char* cursor = whole.data();
        decoded.structure.reset(reinterpret_cast<CertificateStructure*>(
            ASN1_item_d2i(nullptr, &cursor, static_cast<long>(whole.size()),
                          ASN1_ITEM_rptr(CertificateStructure))));
        if (decoded.structure == nullptr)
            return false;
        const TbsCertificate& tbs = *decoded.structure->tbs;
        decoded.not_before = encoded_time(tbs.validity->notBefore);
        decoded.not_after = encoded_time(tbs.validity->notAfter);
        for (int i = 0; i < sk_X509_EXTENSION_num(tbs.extensions); ++i) {
            X509_EXTENSION* extension = sk_X509_EXTENSION_value(tbs.extensions, i);
            const ASN1_OBJECT* type = X509_EXTENSION_get_object(extension);
            decoded.extensions.push_back({ByteView(OBJ_get0_data(type), OBJ_length(type)),
                                          string_bytes(X509_EXTENSION_get_data(extension))});
        }
        return true;
    });
}

std::string serial_number_hex(ByteView serial_octets) {
    std::string hex = lower_hex(serial_octets);
    const auto first = hex.find_first_not_of('0');
    return first == std::string::npos ? "0" : hex.substr(first);
}

}  // namespace tavrik_sign_core::x509
