/*
 * Serialises parsed URLs and holds the scheme tables the parser consults. href rebuilds the full
 * text from the fields of a Url, using serialize_host for the host and pathname for the path.
 * origin derives the origin from the same fields and parses a blob URL's path again with
 * parse_url.
 */
#include "core/url/url.hpp"

#include "core/url/ip_address.hpp"

namespace tavrik_sign_core::url {

// A kind outside the enumeration falls through to "invalid URL".
std::string UrlError::message() const {
    switch (kind) {
        case UrlErrorKind::empty_host:
            return "empty host";
        case UrlErrorKind::invalid_international_domain_name:
            return "invalid international domain name";
        case UrlErrorKind::invalid_port:
            return "invalid port number";
        case UrlErrorKind::invalid_ipv4_address:
            return "invalid IPv4 address";
        case UrlErrorKind::invalid_ipv6_address:
            return "invalid IPv6 address";
        case UrlErrorKind::invalid_domain_character:
            return "invalid domain character";
        case UrlErrorKind::relative_url_without_base:
            return "relative URL without a base";
        case UrlErrorKind::relative_url_with_cannot_be_a_base_base:
            return "relative URL with a cannot-be-a-base base";
        case UrlErrorKind::overflow:
            return "URLs more than 4 GB are not supported";
    }
    return "invalid URL";
}

std::string serialize_host(const Host& host) {
    switch (host.kind) {
        case HostKind::ipv4:
            return serialize_ipv4(host.ipv4);
        case HostKind::ipv6:
            return "[" + serialize_ipv6(host.ipv6) + "]";
        case HostKind::domain:
        case HostKind::opaque:
            return host.name;
        case HostKind::none:
        case HostKind::empty:
            return {};
    }
    return {};
}

bool is_special_scheme(std::string_view scheme) {
    // True for http, https, ws, wss, ftp and file. file is the one special scheme with no default
    // port.
    return scheme == "file" || default_port(scheme).has_value();
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::string Url::pathname() const {
    // An opaque path is its single element as written, and an empty list gives "".
    if (opaque_path)
        return path.empty() ? std::string() : path.front();
    std::string out;
    // Each segment gets a leading '/', so {"a", ""} gives "/a/" and an empty list gives "".
    for (const std::string& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (has_host()) {
        out += "//";
        if (has_credentials()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += '@';
        }
        out += host_text();
        // port is never the default, so it is written whenever it is set.
        if (port)
            out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
        // Keeps "//" at the start of a host-less path from reading as a host.
        out += "/.";
    }
    out += pathname();
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        // A blob URL's origin is that of the http(s) URL inside it.
        auto inner = parse_url(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https"))
            return inner->origin();
        return "null";
    }
    if (scheme == "file" || !is_special())
        return "null";
    std::string out = scheme + "://" + host_text();
    if (port)
        out += ":" + std::to_string(*port);
    return out;
}

}  // namespace tavrik_sign_core::url
