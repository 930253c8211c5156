#pragma once

// The IPv4 and IPv6 address forms a URL host may take.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/url/url.hpp"

namespace tavrik_sign_core::url {

// True when the last dot-separated label (a final empty one aside) is a
// number, which makes the whole host an IPv4 address or a failure.
bool ends_in_a_number(std::string_view host);

// Dotted forms with one to four parts, each decimal, octal ("0" prefix) or
// hexadecimal ("0x" prefix); the last part fills the remaining bytes.
std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view host);
// The text between the brackets.
std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view text);

std::string serialize_ipv4(std::uint32_t address);
// Lower-case hexadecimal pieces, the first longest run of two or more zero
// pieces compressed to "::"; without brackets.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces);

}  // namespace tavrik_sign_core::url
