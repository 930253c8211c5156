/*
 * Sorts the failure of a finished libcurl transfer and maps it to the agent's error. failure_of
 * collects the result code, the OS errno, libcurl's text and the proxy's CONNECT status from the
 * transfer. map_http_error then picks one error by a fixed order of checks: an undecodable body,
 * then a time-out, then connection-level causes, then the phase.
 */
#include "core/tavrik_client/http_error.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/runtime/curl_api.hpp"

namespace tavrik_sign_core::tavrik_client {

namespace {

// Failures that leave no connection to the server: name resolution, TCP,
// the proxy, the TLS handshake and the verification of the server.
constexpr std::array kConnectionFailures{
    CURLE_COULDNT_RESOLVE_PROXY,
    CURLE_COULDNT_RESOLVE_HOST,
    CURLE_COULDNT_CONNECT,
    CURLE_INTERFACE_FAILED,
    CURLE_PROXY,
    CURLE_SSL_CONNECT_ERROR,
    CURLE_PEER_FAILED_VERIFICATION,
    CURLE_SSL_CERTPROBLEM,
    CURLE_SSL_CIPHER,
    CURLE_SSL_CACERT_BADFILE,
    CURLE_SSL_ENGINE_NOTFOUND,
    CURLE_SSL_ENGINE_SETFAILED,
    CURLE_SSL_ENGINE_INITFAILED,
    CURLE_SSL_CRL_BADFILE,
    CURLE_SSL_ISSUER_ERROR,
    CURLE_SSL_PINNEDPUBKEYNOTMATCH,
    CURLE_SSL_INVALIDCERTSTATUS,
    CURLE_SSL_CLIENTCERT,
    CURLE_USE_SSL_FAILED,
};

bool is_connection_failure(CURLcode code) {
    // A linear search of the table. A code not listed here counts, in the Exchange phase, as an
    // invalid request rather than a failed connection.
    return std::ranges::find(kConnectionFailures, code) != kConnectionFailures.end();
}

}  // namespace

HttpFailure failure_of(const runtime::Transfer& transfer) {
    long os_errno = 0;
    runtime::curl().easy_getinfo(transfer.easy(), CURLINFO_OS_ERRNO, &os_errno);
    long tunnel_status = 0;  // the proxy's answer to CONNECT; 0 without one
    // tunnel_refused is set only for a nonzero status outside 2xx: a 407 sets it, while 200 or 0
    // (no tunnel) do not.
    runtime::curl().easy_getinfo(transfer.easy(), CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    // The phase is Body once the reply head was complete and Exchange otherwise; this function
    // never yields Build.
    return HttpFailure{
        transfer.head_complete() ? HttpPhase::Body : HttpPhase::Exchange,
        transfer.result(),
        os_errno,
        std::string(transfer.error_text()),
        tunnel_status != 0 && (tunnel_status < 200 || tunnel_status > 299),
    };
}

AgentError map_http_error(const HttpFailure& failure) {
    // Checked first, so an undecodable body is InvalidResponse in any phase, carrying libcurl's
    // text or the fallback when that text is empty.
    if (failure.code == CURLE_BAD_CONTENT_ENCODING) {
        return err::InvalidResponse{failure.detail.empty() ? "corpo ilegível" : failure.detail};
    }
    // Checked before the phase, so a time-out while reading the body also reads "tempo esgotado".
    // An OS ETIMEDOUT counts even under another CURLcode.
    if (failure.code == CURLE_OPERATION_TIMEDOUT || failure.os_errno == ETIMEDOUT) {
        return err::Network{"tempo esgotado"};
    }
    if (failure.phase == HttpPhase::Exchange) {
        if (failure.tunnel_refused || is_connection_failure(failure.code)) {
            return err::Network{"não foi possível conectar ao servidor"};
        }
        return err::Network{"requisição inválida"};
    }
    return err::Network{"erro de comunicação"};
}

}  // namespace tavrik_sign_core::tavrik_client
