#include "core/protocol/trusted_origins.hpp"

#include <algorithm>
#include <utility>

#include "core/config/trusted_origins_file.hpp"
#include "core/util/unique_list.hpp"

#ifndef TAVRIK_DEFAULT_ORIGIN
#error "TAVRIK_DEFAULT_ORIGIN must name the signing service's own origin"
#endif

namespace tavrik_sign_core::protocol {

namespace {

bool has_only_root_path(const url::Url& parsed) {
    const std::string path = parsed.pathname();
    return path.empty() || path == "/";
}

struct OriginText {
    // Gives UniqueList the origin string itself as the value to compare.
    const std::string& operator()(const std::string& origin) const { return origin; }
};
using OriginList = util::UniqueList<std::string, OriginText>;

// Appends each text that normalises and is not held yet; the rest go silently.
void append_normalised(OriginList& origins, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        if (auto normal = normalize_origin(text))
            origins.push(std::move(*normal));
    }
}

bool on_loopback_host(const url::Url& origin) {
    if (!origin.has_host())
        return false;
    const std::string host = origin.host_text();
    return host == "localhost" || host == "127.0.0.1";
}

}  // namespace

Result<std::string> normalize_origin(std::string_view text) {
    // The parser alone decides what the host is: an ASCII host keeps its
    // "xn--" labels as written, whether or not they are valid Punycode.
    auto parsed = url::parse_url(text);
    if (!parsed)
        return fail(err::InvalidLaunchUrl{"origem inválida: " + parsed.error().message()});
    if (!parsed->has_host())
        return fail(err::InvalidLaunchUrl{"origem sem host"});
    if (parsed->has_credentials())
        return fail(err::InvalidLaunchUrl{"origem com credenciais"});
    if (parsed->query || parsed->fragment || !has_only_root_path(*parsed))
        return fail(err::InvalidLaunchUrl{"origem deve ser só esquema://host[:porta]"});

    std::string normal = parsed->scheme + "://" + parsed->host_text();
    if (parsed->port)
        normal += ":" + std::to_string(*parsed->port);
    return normal;
}

TrustedOrigins default_trusted_origins() {
    // Fixed at build time and already in normal form, so it is taken as it is.
    return TrustedOrigins{{std::string(TAVRIK_DEFAULT_ORIGIN)}, false};
}

TrustedOrigins build_trusted_origins(const config::AgentConfig& config, bool dev) {
    TrustedOrigins trusted = default_trusted_origins();
    // Either the dev flag or the config setting turns on insecure localhost.
    trusted.allow_insecure_localhost = dev || config.allow_insecure_localhost;
    const auto from_file = config::load_trusted_origins_file(config::trusted_origins_path());
    OriginList origins;
    origins.reserve(trusted.origins.size() + config.allowed_origins.size() + from_file.size());
    // The built-in origin goes in first, so it stays the first entry, and later copies of it are
    // dropped.
    for (std::string& origin : trusted.origins) origins.push(std::move(origin));
    append_normalised(origins, config.allowed_origins);
    append_normalised(origins, from_file);
    trusted.origins = std::move(origins).release();
    return trusted;
}

Result<bool> check_origin(const TrustedOrigins& trusted, const url::Url& origin) {
    // The href of an http or https Url ends in "/", which normalize_origin accepts as the root
    // path.
    auto normal = normalize_origin(origin.href());
    if (!normal)
        return fail(std::move(normal.error()));

    const bool admitted =
        origin.scheme == "https" ||
        (origin.scheme == "http" && trusted.allow_insecure_localhost && on_loopback_host(origin));
    if (!admitted) {
        if (origin.scheme == "http")
            return fail(err::OriginNotAllowed{*normal + " não usa HTTPS"});
        return fail(err::OriginNotAllowed{"esquema " + origin.scheme + " não é permitido"});
    }
    const auto& known = trusted.origins;
    // The result is true when the normal form is not in the list. An admitted but unknown origin
    // is a true value here, not an error.
    return std::find(known.begin(), known.end(), *normal) == known.end();
}

}  // namespace tavrik_sign_core::protocol
