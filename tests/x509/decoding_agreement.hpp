#pragma once

// Whether the listing's field decoding took apart a certificate exactly as
// the full decoding did: the same encoded parts at the same places, the same
// extensions in the same order and the same validity times. Shared by the
// tests and the fuzz target, so both hold the decoders to one standard.

#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/x509/decode.hpp"

namespace tavrik_sign_core::x509::testing {

inline bool same_view(ByteView a, ByteView b) {
    return a.data() == b.data() && a.size() == b.size();
}

inline ByteView string_bytes(const ASN1_STRING* string) {
    return ByteView(ASN1_STRING_get0_data(string),
                    static_cast<std::size_t>(ASN1_STRING_length(string)));
}

inline bool same_time(const ASN1_TIME* full, const EncodedTime& fields) {
    return (ASN1_STRING_type(full) == V_ASN1_GENERALIZEDTIME) == fields.generalized &&
           std::ranges::equal(string_bytes(full), fields.text);
}

// Empty when both agree, else what differs first.
inline std::string decoding_disagreement(const DecodedCertificate& full,
                                         const CertificateFields& fields) {
    if (!same_view(full.subject_der, fields.subject_der))
        return "subject";
    if (!same_view(full.issuer_der, fields.issuer_der))
        return "issuer";
    if (!same_view(full.serial_octets, fields.serial_octets))
        return "serial";
    X509* x509 = full.x509.get();
    if (static_cast<std::size_t>(X509_get_ext_count(x509)) != fields.extensions.size())
        return "extension count";
    for (std::size_t i = 0; i < fields.extensions.size(); ++i) {
        X509_EXTENSION* extension = X509_get_ext(x509, static_cast<int>(i));
        const ASN1_OBJECT* type = X509_EXTENSION_get_object(extension);
        if (!std::ranges::equal(fields.extensions[i].type,
                                ByteView(OBJ_get0_data(type), OBJ_length(type))))
            return "type of extension " + std::to_string(i);
        if (!std::ranges::equal(fields.extensions[i].value,
                                string_bytes(X509_EXTENSION_get_data(extension))))
            return "value of extension " + std::to_string(i);
    }
    if (!same_time(X509_get0_notBefore(x509), fields.not_before))
        return "not before";
    if (!same_time(X509_get0_notAfter(x509), fields.not_after))
        return "not after";
    return {};
}

}  // namespace tavrik_sign_core::x509::testing
