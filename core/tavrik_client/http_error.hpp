#pragma once

// A failure of the HTTP client, as libcurl reports it, and how the agent
// shows it.

#include <curl/curl.h>

#include <string>

#include "core/error.hpp"
#include "core/runtime/curl_transfer.hpp"

namespace tavrik_sign_core::tavrik_client {

// How far the exchange had come when it failed.
enum class HttpPhase {
    Build,     // making the client or the request
    Exchange,  // connecting, sending the request, reading the reply head
    Body,      // reading the reply body
};

struct HttpFailure {
    HttpPhase phase = HttpPhase::Exchange;
    CURLcode code = CURLE_OK;
    // The operating system's error number behind the failure, 0 when none.
    long os_errno = 0;
    // libcurl's own description, possibly empty.
    std::string detail;
    // A proxy answered the request for a tunnel to the server with a refusal
    // (403, 407 ...), so no connection to the server was made.
    bool tunnel_refused = false;
};

// The failure of a finished transfer whose result is not CURLE_OK.
HttpFailure failure_of(const runtime::Transfer& transfer);

// Network with "tempo esgotado", "não foi possível conectar ao servidor",
// "requisição inválida" or "erro de comunicação"; InvalidResponse for a
// body that could not be decoded.
AgentError map_http_error(const HttpFailure& failure);

}  // namespace tavrik_sign_core::tavrik_client
