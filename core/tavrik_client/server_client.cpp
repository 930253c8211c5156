/*
 * Builds the ServerClient of one launch. When the origin is https it first checks that the loaded
 * libcurl can speak TLS. It then fills the HTTP settings with the user agent, the scheme and a
 * fresh runtime lane. The origin URL's path is replaced by the request path plus the encoded
 * token, and its query and fragment are dropped. endpoint_url later appends one segment per
 * endpoint.
 */
#include "core/tavrik_client/server_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/platform/env.hpp"
#include "core/runtime/curl_api.hpp"
#include "core/runtime/http_transport.hpp"
#include "core/tavrik_client/http_error.hpp"
#include "core/url/form_urlencoded.hpp"

namespace tavrik_sign_core::tavrik_client {

namespace {

// The request path as URL segments, the token already encoded.
std::vector<std::string> request_path(std::string_view token) {
    std::vector<std::string> segments;
    // For "api/signing-agent/requests/" the loop yields "api", "signing-agent" and "requests"; the
    // trailing slash leaves the view empty after the last piece.
    std::string_view prefix = kRequestPathPrefix.substr(1);  // without the leading "/"
    while (!prefix.empty()) {
        std::size_t slash = prefix.find('/');
        segments.emplace_back(prefix.substr(0, slash));
        prefix.remove_prefix(slash + 1);
    }
    // The whole token becomes a single final segment, serialized byte by byte with the form
    // encoding.
    segments.push_back(url::form_urlencoded_serialize_byte(token));
    return segments;
}

bool libcurl_speaks_tls() {
    const curl_version_info_data* info = runtime::curl().version_info(CURLVERSION_NOW);
    // A null version record counts as no TLS support.
    return info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
}

}  // namespace

std::string user_agent() {
    return fmt::format("Tavrik-Signing-Agent/{} ({}; {})", kAgentVersion, platform::os_word(),
                       platform::arch_word());
}

Result<ServerClient> new_server_client(const protocol::LaunchRequest& launch,
                                       ClientSettings settings) {
    if (launch.origin.scheme == "https" && !libcurl_speaks_tls()) {
        // Traced through map_http_error: a Build phase with CURLE_NOT_BUILT_IN is neither a bad
        // encoding, a time-out nor the Exchange phase, so it reads "erro de comunicação".
        return fail(map_http_error(HttpFailure{HttpPhase::Build, CURLE_NOT_BUILT_IN, 0, {}}));
    }
    ServerClient client{
        HttpClient{std::move(settings), user_agent(), launch.origin.scheme, runtime::next_lane()},
        launch.origin,
    };
    client.base_url.path = request_path(launch.request);
    // The path must be read as a list of segments, since that is what was just assigned.
    client.base_url.opaque_path = false;
    client.base_url.query.reset();
    client.base_url.fragment.reset();
    return client;
}

url::Url endpoint_url(const url::Url& request_url, std::string_view segment) {
    url::Url target = request_url;
    // An empty segment leaves the request URL unchanged instead of adding a trailing "/".
    if (!segment.empty()) {
        target.path.emplace_back(segment);
    }
    return target;
}

}  // namespace tavrik_sign_core::tavrik_client
