/*
 * Parses and checks the custom-scheme launch URL. The trimmed text must parse as a URL of scheme
 * tavrik-sign, name the action "sign" by host or path, and carry the origin and request query
 * parameters. The origin goes through normalize_origin and is then parsed again, so the caller
 * receives a url::Url. The request token is checked for length and allowed bytes. Each failure is
 * returned as an error and no partial request is produced.
 */
#include "core/protocol/launch_url.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/protocol/trusted_origins.hpp"
#include "core/url/form_urlencoded.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::protocol {

namespace {

constexpr std::string_view kScheme = "tavrik-sign";
constexpr std::size_t kMaxTokenBytes = 2048;

// The host names the action; without one ("tavrik-sign:sign",
// "tavrik-sign:///sign") the path does.
std::string action_of(const url::Url& launch) {
    if (launch.has_host()) {
        std::string host = launch.host_text();
        if (!host.empty())
            return host;
    }
    const std::string path = launch.pathname();
    // Leading slashes are stripped, so "///sign" leaves "sign". A path made only of slashes gives
    // an empty action, which parse_launch_url rejects as unknown.
    const auto first = path.find_first_not_of('/');
    return first == std::string::npos ? std::string() : path.substr(first);
}

// An absent parameter stays nullopt, which is distinct from one that is present with an empty
// value.
struct LaunchParameters {
    std::optional<std::string> origin;
    std::optional<std::string> request;
};

// Names compare exactly; a later pair of the same name wins.
LaunchParameters read_parameters(const url::Url& launch) {
    LaunchParameters found;
    if (!launch.query)
        return found;
    // Any name other than origin or request is ignored.
    for (auto& [name, value] : url::form_urlencoded_parse(*launch.query)) {
        if (name == "origin")
            found.origin = std::move(value);
        else if (name == "request")
            found.request = std::move(value);
    }
    return found;
}

}  // namespace

// Only ASCII digits and letters and the bytes '-', '.', '=' and '_' are allowed, so every byte of
// 128 or more is invalid.
bool is_invalid_token_byte(unsigned char byte) {
    const bool alphanumeric = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                              (byte >= 'a' && byte <= 'z');
    return !(alphanumeric || byte == '-' || byte == '.' || byte == '=' || byte == '_');
}

Result<LaunchRequest> parse_launch_url(std::string_view text) {
    // Unicode white space around the text is trimmed before parsing.
    auto launch = url::parse_url(util::trim_unicode_whitespace(text));
    if (!launch)
        return fail(err::InvalidLaunchUrl{launch.error().message()});
    // The scheme must equal tavrik-sign exactly, and the message quotes the scheme that was
    // received.
    if (launch->scheme != kScheme)
        return fail(err::InvalidLaunchUrl{"esquema esperado " + std::string(kScheme) +
                                          ", recebido " + launch->scheme});
    if (std::string action = action_of(*launch); action != "sign")
        return fail(err::InvalidLaunchUrl{"ação desconhecida: " + action});

    LaunchParameters parameters = read_parameters(*launch);
    if (!parameters.origin)
        return fail(err::InvalidLaunchUrl{"falta o parâmetro origin"});
    auto normal = normalize_origin(*parameters.origin);
    if (!normal)
        return fail(std::move(normal.error()));
    // The normal form is a serialised URL, so it parses again.
    auto origin = url::parse_url(*normal);
    // A failure here is reported with the same "origem inválida" prefix that normalize_origin uses
    // for its own parse failure.
    if (!origin)
        return fail(err::InvalidLaunchUrl{"origem inválida: " + origin.error().message()});

    if (!parameters.request)
        return fail(err::InvalidLaunchUrl{"falta o parâmetro request"});
    const std::string& token = *parameters.request;
    // Length is counted in bytes and must be 1 to 2048, so a 2049-byte token fails even if every
    // byte is allowed.
    if (token.empty() || token.size() > kMaxTokenBytes)
        return fail(err::InvalidLaunchUrl{"token vazio ou grande demais"});
    // "." and ".." would be read as dot segments of the request path, naming
    // another resource than a request.
    const bool dot_segment = token == "." || token == "..";
    if (dot_segment || std::ranges::any_of(token, [](char byte) {
            return is_invalid_token_byte(static_cast<unsigned char>(byte));
        })) {
        return fail(err::InvalidLaunchUrl{"token com caracteres inválidos"});
    }
    // The re-parsed origin and the token exactly as received are moved into the result.
    return LaunchRequest{std::move(*origin), std::move(*parameters.request)};
}

}  // namespace tavrik_sign_core::protocol
