#include "core/x509/certificate.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <memory>

#include "core/util/utf8.hpp"
#include "core/x509/decode.hpp"
#include "core/x509/digest.hpp"
#include "core/x509/identifiers.hpp"
#include "core/x509/names.hpp"
#include "core/x509/time.hpp"

namespace tavrik_sign_core::x509 {

namespace {

AgentError invalid(std::string text) {
    return err::InvalidCertificate{std::move(text)};
}

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};

using Extensions = STACK_OF(X509_EXTENSION);

// The decoded extension when it occurs exactly once and decodes; null when it
// is absent, repeated (X509V3_get_d2i reports that as absent) or broken.
template <class T, auto Free>
std::unique_ptr<T, FreeWith<Free>> single_extension(const Extensions* extensions, int nid) {
    int critical = 0;
    std::unique_ptr<T, FreeWith<Free>> value(
        static_cast<T*>(X509V3_get_d2i(extensions, nid, &critical, nullptr)));
    ERR_clear_error();
    return value;
}

bool basic_constraints_ca(const Extensions* extensions) {
    auto constraints = single_extension<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>(
        extensions, NID_basic_constraints);
    return constraints && constraints->ca != 0;
}

bool key_usage_allows_signing(const Extensions* extensions) {
    auto usage = single_extension<ASN1_BIT_STRING, ASN1_BIT_STRING_free>(extensions, NID_key_usage);
    if (!usage)
        return true;
    constexpr int kDigitalSignature = 0, kNonRepudiation = 1;
    return ASN1_BIT_STRING_get_bit(usage.get(), kDigitalSignature) != 0 ||
           ASN1_BIT_STRING_get_bit(usage.get(), kNonRepudiation) != 0;
}

// The value of the one subjectAltName extension; nothing when there is none
// or more than one.
std::optional<ByteView> single_subject_alt_name(const Extensions* extensions) {
    const int first = X509v3_get_ext_by_NID(extensions, NID_subject_alt_name, -1);
    if (first < 0 || X509v3_get_ext_by_NID(extensions, NID_subject_alt_name, first) >= 0)
        return std::nullopt;
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509v3_get_ext(extensions, first));
    return ByteView(ASN1_STRING_get0_data(data),
                    static_cast<std::size_t>(ASN1_STRING_length(data)));
}

void read_identifiers(CertificateInfo& info, const Extensions* extensions) {
    auto extension = single_subject_alt_name(extensions);
    if (!extension)
        return;
    auto other_names = decode_other_names(*extension);
    if (!other_names)
        return;
    for (const OtherName& other_name : *other_names) {
        apply_other_name(info, other_name.type_oid, other_name_text(other_name.value_field));
    }
}

Result<std::chrono::sys_seconds> validity_time(const ASN1_TIME* time, std::string_view field) {
    const std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                                static_cast<std::size_t>(ASN1_STRING_length(time)));
    auto utc = asn1_time_to_utc(text, ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME);
    if (!utc)
        return fail(invalid("DER inválido: Parsing Error: invalid time"));
    if (!in_supported_range(*utc))
        return fail(invalid(fmt::format("{}: timestamp was not in range", field)));
    return *utc;
}

// Name text and first common name from one encoded name.
void describe_name(ByteView der, std::string& text, std::string& common_name) {
    auto name = decode_name(der);
    text = name ? name_text(*name) : std::string(kInvalidNameText);
    common_name = name ? first_common_name(*name) : std::string();
}

}  // namespace

Result<CertificateInfo> parse_certificate(std::span<const std::uint8_t> der) {
    auto decoded = decode_certificate_fields(der);
    if (!decoded)
        return fail(invalid(fmt::format("DER inválido: {}", decoded.error())));
    const Extensions* extensions = decoded->extensions();

    CertificateInfo info;
    describe_name(decoded->subject_der, info.subject, info.common_name);
    describe_name(decoded->issuer_der, info.issuer, info.issuer_common_name);
    const std::string_view before_colon =
        std::string_view(info.common_name).substr(0, info.common_name.find(':'));
    info.name = std::string(util::trim_unicode_whitespace(before_colon));
    read_identifiers(info, extensions);

    auto not_before = validity_time(decoded->not_before(), "notBefore");
    if (!not_before)
        return fail(not_before.error());
    auto not_after = validity_time(decoded->not_after(), "notAfter");
    if (!not_after)
        return fail(not_after.error());
    info.not_before = *not_before;
    info.not_after = *not_after;

    info.is_ca = basic_constraints_ca(extensions);
    info.can_sign = key_usage_allows_signing(extensions);
    info.serial_number_hex = serial_number_hex(decoded->serial_octets);
    info.fingerprint_sha256 = sha256_hex(der);
    info.self_signed = decoded->same_names();
    return info;
}

}  // namespace tavrik_sign_core::x509
