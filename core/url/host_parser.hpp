#pragma once

#include <expected>
#include <string_view>

#include "core/url/url.hpp"

namespace tavrik_sign_core::url {

// The host parser: a bracketed IPv6 address, then, for a non-special URL,
// an opaque host; otherwise a domain through IDNA, or an IPv4 address when
// it ends in a number. `input` is the raw text between "//" (or "@") and
// the port or path.
std::expected<Host, UrlError> parse_host(std::string_view input, bool special);

}  // namespace tavrik_sign_core::url
