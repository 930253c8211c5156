/*
 * Turns the raw host text of a URL into a Host value by one of three paths. Bracketed text goes to
 * the IPv6 parser. A non-special URL's host is checked for forbidden bytes and percent-encoded as
 * an opaque host. A special URL's host is percent-decoded, made ASCII through IDNA and checked
 * again, then read as IPv4 when its last label is a number and otherwise kept as a domain.
 */
#include "core/url/host_parser.hpp"

#include "core/url/idna.hpp"
#include "core/url/ip_address.hpp"
#include "core/url/percent_encoding.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::url {

namespace {

constexpr UrlError kInvalidDomainCharacter{UrlErrorKind::invalid_domain_character};

// Bytes that may never appear in any host. '%' is not among them, so an opaque host keeps its
// escapes.
bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// A domain also refuses every C0 control, '%' and DEL. The check runs after decoding and IDNA, so
// an escape such as "%2F", which decodes to '/', is refused too.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::expected<Host, UrlError> parse_opaque_host(std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return std::unexpected(kInvalidDomainCharacter);
    }
    Host host;
    host.name = percent_encode(input, EncodeSet::c0_control);
    host.kind = host.name.empty() ? HostKind::empty : HostKind::opaque;
    return host;
}

}  // namespace

std::expected<Host, UrlError> parse_host(std::string_view input, bool special) {
    Host host;
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return std::unexpected(UrlError{UrlErrorKind::invalid_ipv6_address});
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::unexpected(address.error());
        host.kind = HostKind::ipv6;
        host.ipv6 = *address;
        return host;
    }
    if (!special)
        return parse_opaque_host(input);
    if (input.empty())
        return std::unexpected(UrlError{UrlErrorKind::empty_host});

    // Decoding comes first, so escaped letters take part in IDNA; "EXAMPLE.com" comes out as
    // "example.com".
    auto ascii = domain_to_ascii(util::utf8_lossy(percent_decode(input)));
    if (!ascii)
        return std::unexpected(ascii.error());
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::unexpected(kInvalidDomainCharacter);
    }
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address)
            return std::unexpected(address.error());
        host.kind = HostKind::ipv4;
        host.ipv4 = *address;
        return host;
    }
    host.kind = HostKind::domain;
    host.name = std::move(*ascii);
    return host;
}

}  // namespace tavrik_sign_core::url
