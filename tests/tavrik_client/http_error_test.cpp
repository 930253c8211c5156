/*
 * Checks map_http_error and the per-status fallbacks of status_reason and status_message against
 * tables of rows. shown reduces an AgentError to its kind and text in one string, so each row
 * states its expected result as one string. A mapping to any kind other than Network or
 * InvalidResponse shows as "other" and fails its row.
 */
#include "core/tavrik_client/http_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/tavrik_client/status_tables.hpp"

namespace tavrik_sign_core::tavrik_client {
namespace {

std::string shown(const AgentError& error) {
    if (const auto* network = error.get<err::Network>()) {
        return "Network: " + network->text;
    }
    if (const auto* invalid = error.get<err::InvalidResponse>()) {
        return "InvalidResponse: " + invalid->text;
    }
    return "other";
}

// The rows fix the order of the rules. A bad content encoding is InvalidResponse, with the
// failure's own text or a default when that is empty. A timeout in any phase, or a connect failure
// with ETIMEDOUT, is a timeout. ECONNREFUSED and failures to resolve or verify are connect
// failures. A receive error counts as a connect failure only when the proxy flag is set; otherwise
// it is an invalid request.
TEST(MapHttpError, FirstMatchingRuleDecides) {
    struct Case {
        HttpFailure failure;
        const char* expected;
    };
    const Case cases[] = {
        {{HttpPhase::Body, CURLE_BAD_CONTENT_ENCODING, 0, "bad gzip"}, "InvalidResponse: bad gzip"},
        {{HttpPhase::Body, CURLE_BAD_CONTENT_ENCODING, 0, ""}, "InvalidResponse: corpo ilegível"},
        {{HttpPhase::Exchange, CURLE_OPERATION_TIMEDOUT, 0, ""}, "Network: tempo esgotado"},
        {{HttpPhase::Body, CURLE_OPERATION_TIMEDOUT, 0, ""}, "Network: tempo esgotado"},
        {{HttpPhase::Exchange, CURLE_COULDNT_CONNECT, ETIMEDOUT, ""}, "Network: tempo esgotado"},
        {{HttpPhase::Exchange, CURLE_COULDNT_CONNECT, ECONNREFUSED, ""},
         "Network: não foi possível conectar ao servidor"},
        {{HttpPhase::Exchange, CURLE_COULDNT_RESOLVE_HOST, 0, ""},
         "Network: não foi possível conectar ao servidor"},
        {{HttpPhase::Exchange, CURLE_COULDNT_RESOLVE_PROXY, 0, ""},
         "Network: não foi possível conectar ao servidor"},
        {{HttpPhase::Exchange, CURLE_PEER_FAILED_VERIFICATION, 0, ""},
         "Network: não foi possível conectar ao servidor"},
        {{HttpPhase::Exchange, CURLE_SSL_CONNECT_ERROR, 0, ""},
         "Network: não foi possível conectar ao servidor"},
        // A proxy that answered CONNECT with a refusal.
        {{HttpPhase::Exchange, CURLE_RECV_ERROR, 0, "", true},
         "Network: não foi possível conectar ao servidor"},
        {{HttpPhase::Exchange, CURLE_RECV_ERROR, 0, ""}, "Network: requisição inválida"},
        {{HttpPhase::Exchange, CURLE_GOT_NOTHING, 0, ""}, "Network: requisição inválida"},
        {{HttpPhase::Exchange, CURLE_SEND_ERROR, 0, ""}, "Network: requisição inválida"},
        {{HttpPhase::Exchange, CURLE_WEIRD_SERVER_REPLY, 0, ""}, "Network: requisição inválida"},
        {{HttpPhase::Body, CURLE_PARTIAL_FILE, 0, ""}, "Network: erro de comunicação"},
        {{HttpPhase::Body, CURLE_RECV_ERROR, ECONNRESET, ""}, "Network: erro de comunicação"},
        {{HttpPhase::Build, CURLE_FAILED_INIT, 0, ""}, "Network: erro de comunicação"},
    };
    // A failing row is identified by libcurl's text for its code.
    for (const auto& c : cases) {
        EXPECT_EQ(shown(map_http_error(c.failure)), c.expected)
            << curl_easy_strerror(c.failure.code);
    }
}

// 401, 403 and 404 share invalid_token, 410 is request_expired, and 500 and 599 are server_error.
// Other statuses, such as 100, 302 and 499, fall to unexpected with the number in the message, so
// 302 gives "(302)".
TEST(StatusTables, FallbackReasonAndMessagePerStatus) {
    struct Case {
        std::uint16_t status;
        const char* reason;
        const char* message;
    };
    const Case cases[] = {
        {401, "invalid_token", "operação não encontrada ou token inválido"},
        {403, "invalid_token", "operação não encontrada ou token inválido"},
        {404, "invalid_token", "operação não encontrada ou token inválido"},
        {410, "request_expired", "operação expirada"},
        {100, "unexpected", "resposta inesperada do servidor (100)"},
        {302, "unexpected", "resposta inesperada do servidor (302)"},
        {499, "unexpected", "resposta inesperada do servidor (499)"},
        {500, "server_error", "erro interno do servidor"},
        {599, "server_error", "erro interno do servidor"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_reason(c.status), c.reason) << c.status;
        EXPECT_EQ(status_message(c.status), c.message) << c.status;
    }
}

}  // namespace
}  // namespace tavrik_sign_core::tavrik_client
