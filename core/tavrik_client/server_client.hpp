#pragma once

// The HTTP client of one signing request: its settings, and the request URL
// under which every endpoint of that request lives.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/protocol/launch_url.hpp"
#include "core/tavrik_client/version.hpp"
#include "core/url/url.hpp"

namespace tavrik_sign_core::tavrik_client {

inline constexpr std::string_view kRequestPathPrefix = "/api/signing-agent/requests/";
// The most a reply body may hold. The server's records are a few kilobytes at
// most; a larger reply is abandoned as soon as it passes this, as a body that
// could not be read.
inline constexpr std::size_t kMaxReplyBodyBytes = 4 * 1024 * 1024;

// "Tavrik-Signing-Agent/<version> (<os>; <arch>)" with the platform's words.
std::string user_agent();

// What a user always gets; tests shorten the time-outs and trust a test CA.
struct ClientSettings {
    // Establishing a connection: TCP and the TLS handshake.
    std::chrono::milliseconds connect_timeout{10'000};
    // One whole request, from connecting until the reply body is read.
    std::chrono::milliseconds total_timeout{120'000};
    // A PEM file of CA certificates trusted besides the system's store.
    std::optional<std::string> extra_ca_file;
};

struct HttpClient {
    ClientSettings settings;
    std::string user_agent;
    // The only scheme the client speaks: "https", or "http" for an admitted
    // loopback origin.
    std::string scheme;
    // The runtime lane that carries this client's exchanges, so that they can
    // reuse its connections.
    std::size_t lane = 0;
};

struct ServerClient {
    HttpClient http;
    // The launch origin with the request path and the encoded token.
    url::Url base_url;
};

Result<ServerClient> new_server_client(const protocol::LaunchRequest& launch,
                                       ClientSettings settings = {});

// The request URL with "/" and the segment appended; the URL itself for an
// empty segment.
url::Url endpoint_url(const url::Url& request_url, std::string_view segment);

}  // namespace tavrik_sign_core::tavrik_client
