/*
 * Picks the certificate to use from a list of records, given an optional selector. Without a
 * selector, a record is chosen only when it is the only one. With a selector, the first record in
 * the given order whose id, CPF, CNPJ or name matches is chosen.
 */
#include "core/flow/certificate_selection.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace tavrik_sign_core::flow {

namespace {

// The ASCII digits of the selector, so that "123.456.789-09" names a CPF.
std::string ascii_digits(std::string_view text) {
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
                 [](char c) { return c >= '0' && c <= '9'; });
    return digits;
}

bool equals_digits(const std::optional<std::string>& document, const std::string& digits) {
    // Empty digits never match, so a selector without digits cannot hit a record whose document is
    // an empty string.
    return !digits.empty() && document && *document == digits;
}

bool matches(const pkcs11::CertificateRecord& record, const std::string& lowered,
             const std::string& digits) {
    // The id is tested as a prefix of the lowered selector without being lowered itself. The name
    // is lowered and searched for as a substring.
    return record.id.starts_with(lowered) || equals_digits(record.info.cpf, digits) ||
           equals_digits(record.info.cnpj, digits) ||
           unicode_lower(record.info.name).find(lowered) != std::string::npos;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale gives the default conversion, not a language's tailoring.
    unicode.toLower(icu::Locale::getRoot());
    std::string lowered;
    unicode.toUTF8String(lowered);
    return lowered;
}

std::optional<pkcs11::CertificateRecord> select_certificate(
    std::span<const pkcs11::CertificateRecord> records,
    const std::optional<std::string>& selector) {
    if (!selector) {
        // With no selector, zero or several records give none.
        if (records.size() == 1) {
            return records.front();
        }
        return std::nullopt;
    }
    const std::string lowered = unicode_lower(*selector);
    const std::string digits = ascii_digits(*selector);
    auto found = std::find_if(records.begin(), records.end(),
                              [&](const auto& record) { return matches(record, lowered, digits); });
    if (found == records.end()) {
        return std::nullopt;
    }
    return *found;
}

}  // namespace tavrik_sign_core::flow
