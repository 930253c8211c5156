#pragma once

// A URL parser after the WHATWG URL Standard (the basic URL parser), for the
// URLs the agent meets: launch URLs of its own scheme and web origins.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_sign_core::url {

// Why a text is not a URL; message() gives the English text the agent shows
// inside its own messages.
enum class UrlErrorKind {
    empty_host,
    invalid_international_domain_name,
    invalid_port,
    invalid_ipv4_address,
    invalid_ipv6_address,
    invalid_domain_character,
    relative_url_without_base,
    relative_url_with_cannot_be_a_base_base,
    overflow,
};

struct UrlError {
    UrlErrorKind kind;
    std::string message() const;
    friend bool operator==(const UrlError&, const UrlError&) = default;
};

enum class HostKind {
    none,    // no host at all ("mailto:x", "tavrik-sign:sign")
    empty,   // an empty host ("file:///x", "tavrik-sign:///sign")
    domain,  // a special URL's domain, in its ASCII form
    ipv4,
    ipv6,
    opaque,  // a non-special URL's host, percent-encoded but otherwise as written
};

struct Host {
    HostKind kind = HostKind::none;
    std::string name;                     // domain or opaque host text
    std::uint32_t ipv4 = 0;               // when kind == ipv4
    std::array<std::uint16_t, 8> ipv6{};  // when kind == ipv6, pieces in order
    friend bool operator==(const Host&, const Host&) = default;
};

// The host as a URL writes it: dotted decimal, bracketed compressed IPv6,
// or the name; empty for no host and for the empty host.
std::string serialize_host(const Host& host);

bool is_special_scheme(std::string_view scheme);
// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;  // empty when absent
    Host host;
    std::optional<std::uint16_t> port;  // never the scheme's default port
    // An opaque path ("mailto:x") is held as the one element of `path`;
    // otherwise `path` lists the segments ("/a/b" is {"a", "b"}).
    bool opaque_path = false;
    std::vector<std::string> path;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    bool is_special() const { return is_special_scheme(scheme); }
    bool has_host() const { return host.kind != HostKind::none; }
    bool has_credentials() const { return !username.empty() || !password.empty(); }
    std::string host_text() const { return serialize_host(host); }

    std::string href() const;
    std::string pathname() const;
    // The ASCII serialisation of the URL's origin: scheme "://" host and a
    // non-default port for http(s), ws(s) and ftp; "null" for any other URL.
    std::string origin() const;

    friend bool operator==(const Url&, const Url&) = default;
};

// The basic URL parser without a base URL.
std::expected<Url, UrlError> parse_url(std::string_view input);
// The same, resolving a relative input against `base`.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url& base);

}  // namespace tavrik_sign_core::url
