/*
 * Reads a DER certificate into a CertificateInfo. decode_certificate_fields splits it into encoded
 * names, validity times, serial number and extensions. The names become display text and common
 * names, the times become UTC seconds within a supported range, and the basic constraints, key
 * usage and subject alternative name extensions become flags and identifiers. Extensions are
 * decoded with OpenSSL only when their type occurs exactly once. A certificate or validity time
 * that fails to decode ends parsing with an InvalidCertificate error, while a broken name or
 * extension only leaves a fallback value in its field.
 */
#include "core/x509/certificate.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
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
    // Every certificate error is wrapped as err::InvalidCertificate carrying the given text.
    return err::InvalidCertificate{std::move(text)};
}

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const {
        // The deleter calls the OpenSSL free function given as its template argument, so each
        // decoded structure is released by the function that matches its type.
        Free(p);
    }
};

using Extensions = std::vector<EncodedExtension>;

// Extension types by the content octets of their object identifiers.
constexpr std::array<std::uint8_t, 3> kBasicConstraints = {0x55, 0x1D, 0x13};  // 2.5.29.19
constexpr std::array<std::uint8_t, 3> kKeyUsage = {0x55, 0x1D, 0x0F};          // 2.5.29.15
constexpr std::array<std::uint8_t, 3> kSubjectAltName = {0x55, 0x1D, 0x11};    // 2.5.29.17

// The value of the extension of this type when it occurs exactly once.
std::optional<ByteView> single_extension_value(const Extensions& extensions,
                                               std::span<const std::uint8_t> type) {
    const EncodedExtension* found = nullptr;
    for (const EncodedExtension& extension : extensions) {
        if (!std::ranges::equal(extension.type, type))
            continue;
        // A second match ends the search, so a repeated type counts as absent, the same as a
        // missing one.
        if (found != nullptr)
            return std::nullopt;
        found = &extension;
    }
    if (found == nullptr)
        return std::nullopt;
    return found->value;
}

// The extension decoded as OpenSSL's extension method for its type decodes it
// (`d2i`), when it occurs exactly once; null when it is absent, repeated or
// broken.
template <class T, auto Free>
std::unique_ptr<T, FreeWith<Free>> single_extension(const Extensions& extensions,
                                                    std::span<const std::uint8_t> type,
                                                    T* (*d2i)(T**, const unsigned char**, long)) {
    auto value = single_extension_value(extensions, type);
    if (!value)
        return nullptr;
    // Passing null as the first argument makes d2i allocate a new object, which the unique_ptr
    // then owns. cursor is advanced past what was decoded.
    const unsigned char* cursor = value->data();
    std::unique_ptr<T, FreeWith<Free>> decoded(
        d2i(nullptr, &cursor, static_cast<long>(value->size())));
    if (!decoded)
        ERR_clear_error();  // a broken extension is no error of the certificate
    return decoded;
}

bool basic_constraints_ca(const Extensions& extensions) {
    auto constraints = single_extension<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>(
        extensions, kBasicConstraints, d2i_BASIC_CONSTRAINTS);
    // A missing, repeated or undecodable extension, or one with cA false, leaves the certificate
    // marked as no CA.
    return constraints && constraints->ca != 0;
}

bool key_usage_allows_signing(const Extensions& extensions) {
    auto usage = single_extension<ASN1_BIT_STRING, ASN1_BIT_STRING_free>(extensions, kKeyUsage,
                                                                         d2i_ASN1_BIT_STRING);
    // Without a usable key usage extension, signing is not restricted.
    if (!usage)
        return true;
    // The bit positions follow the KeyUsage bit string of RFC 5280, and either bit is enough.
    constexpr int kDigitalSignature = 0, kNonRepudiation = 1;
    return ASN1_BIT_STRING_get_bit(usage.get(), kDigitalSignature) != 0 ||
           ASN1_BIT_STRING_get_bit(usage.get(), kNonRepudiation) != 0;
}

void read_identifiers(CertificateInfo& info, const Extensions& extensions) {
    auto extension = single_extension_value(extensions, kSubjectAltName);
    if (!extension)
        return;
    auto other_names = decode_other_names(*extension);
    // An alternative name extension that fails to decode adds no identifiers and raises no error.
    if (!other_names)
        return;
    for (const OtherName& other_name : *other_names) {
        apply_other_name(info, other_name.type_oid, other_name_text(other_name.value_field));
    }
}

Result<std::chrono::sys_seconds> validity_time(const EncodedTime& time, std::string_view field) {
    // The time bytes are viewed as characters, and the generalized flag selects which of the two
    // ASN.1 time forms asn1_time_to_utc reads.
    const std::string_view text(reinterpret_cast<const char*>(time.text.data()), time.text.size());
    auto utc = asn1_time_to_utc(text, time.generalized);
    if (!utc)
        return fail(invalid("DER inválido: Parsing Error: invalid time"));
    if (!in_supported_range(*utc))
        return fail(invalid(fmt::format("{}: timestamp was not in range", field)));
    return *utc;
}

// Name text and first common name from one encoded name.
void describe_name(ByteView der, std::string& text, std::string& common_name) {
    auto name = decode_name(der);
    // A name that fails to decode shows kInvalidNameText and an empty common name.
    text = name ? name_text(*name) : std::string(kInvalidNameText);
    common_name = name ? first_common_name(*name) : std::string();
}

}  // namespace

Result<CertificateInfo> parse_certificate(std::span<const std::uint8_t> der) {
    auto decoded = decode_certificate_fields(der);
    if (!decoded)
        return fail(invalid(fmt::format("DER inválido: {}", decoded.error())));
    const Extensions& extensions = decoded->extensions;

    CertificateInfo info;
    describe_name(decoded->subject_der, info.subject, info.common_name);
    describe_name(decoded->issuer_der, info.issuer, info.issuer_common_name);
    // The display name is the common name up to its first colon, trimmed of Unicode white space.
    // With no colon, find returns npos and the whole common name is kept. Example: "Example Name :
    // 123" gives "Example Name".
    const std::string_view before_colon =
        std::string_view(info.common_name).substr(0, info.common_name.find(':'));
    info.name = std::string(util::trim_unicode_whitespace(before_colon));
    read_identifiers(info, extensions);

    // The validity times are checked after the names are filled in, but a failure here discards
    // info as a whole.
    auto not_before = validity_time(decoded->not_before, "notBefore");
    if (!not_before)
        return fail(not_before.error());
    auto not_after = validity_time(decoded->not_after, "notAfter");
    if (!not_after)
        return fail(not_after.error());
    info.not_before = *not_before;
    info.not_after = *not_after;

    info.is_ca = basic_constraints_ca(extensions);
    info.can_sign = key_usage_allows_signing(extensions);
    info.serial_number_hex = serial_number_hex(decoded->serial_octets);
    // The fingerprint is taken over the whole input DER, not over one of its fields.
    info.fingerprint_sha256 = sha256_hex(der);
    info.self_signed = decoded->same_names();
    return info;
}

}  // namespace tavrik_sign_core::x509
