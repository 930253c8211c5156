#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/url/url.hpp"

namespace tavrik_sign_core::url {

// The URL Standard's "domain to ASCII" (not strict): UTS #46 ToASCII with
// nontransitional processing, bidi and joiner checks, and neither hyphen
// nor DNS length checks. `domain` is UTF-8.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

// A stricter reading of a URL than the parser's, for web origins: the
// parser keeps an ASCII domain's "xn--" labels as written, while here each
// must be the Punycode of a valid label ("xn--a", "xn--" are not). A URL
// whose host is no domain passes unchanged.
std::expected<Url, UrlError> require_valid_punycode(Url url);

}  // namespace tavrik_sign_core::url
