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

}  // namespace tavrik_sign_core::url
