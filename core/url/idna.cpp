#include "core/url/idna.hpp"

#include <unicode/uidna.h>

#include <memory>
#include <stdexcept>

namespace tavrik_sign_core::url {

namespace {

constexpr UrlError kInvalidIdn{UrlErrorKind::invalid_international_domain_name};

// ICU reports these, but the URL Standard runs ToASCII with CheckHyphens and
// VerifyDnsLength false, so they do not make a host invalid.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter for the process; ICU's UTS #46 object is immutable and safe
// to share between threads once opened.
const UIDNA& uts46() {
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        if (U_FAILURE(status))
            throw std::runtime_error("ICU cannot open UTS #46 processing");
        return std::unique_ptr<UIDNA, IdnaCloser>(opened);
    }();
    return *idna;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The domain as ICU's UTS #46 ToASCII gives it, or the failure that any error
// but the ignored ones makes.
std::expected<std::string, UrlError> to_ascii(std::string_view domain) {
    std::string out(domain.size() * 4 + 64, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(&uts46(), domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0)
            return std::unexpected(kInvalidIdn);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
}

}  // namespace

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
    // An ASCII domain maps to itself in lower case, "xn--" labels included:
    // they are kept as written rather than checked as Punycode.
    if (is_ascii(domain))
        return ascii_lower(domain);
    auto ascii = to_ascii(domain);
    if (ascii && ascii->empty())
        return std::unexpected(kInvalidIdn);
    return ascii;
}

}  // namespace tavrik_sign_core::url
