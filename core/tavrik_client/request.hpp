#pragma once

// The one way the agent reaches the server: a request to an endpoint of the
// request URL, and the reply read as the record the caller expects. Runs on
// the runtime; while the server is awaited no thread is held.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/tavrik_client/http_error.hpp"
#include "core/tavrik_client/server_client.hpp"

namespace tavrik_sign_core::tavrik_client {

enum class Method { Get, Post };

// A reply whose head arrived. A failure while reading the body is kept
// beside what was read, for the reply procedure to judge.
struct HttpReply {
    std::uint16_t status = 0;
    std::string body;
    std::optional<HttpFailure> body_failure;
};

// Sends the request to `endpoint_url(segment)`: the client's default headers,
// and for POST the body with "content-type: application/json".
asio::awaitable<std::expected<HttpReply, HttpFailure>> send_request(
    ServerClient& client, Method method, std::string segment, std::optional<std::string> body);

// The Server error of a reply outside 200 to 299: the server's own reason
// and message when its body says, else the status tables.
AgentError server_failure(const HttpReply& reply);

// The record type a reader of reply bodies yields.
template <class Reader>
using RecordOf = typename std::invoke_result_t<Reader&, std::string_view>::value_type;

// The reply procedure: a success reply read with `read` (its failure becomes
// InvalidResponse with the reader's message), any other status the Server
// error.
template <class Reader>
Result<RecordOf<Reader>> read_reply(const HttpReply& reply, Reader& read) {
    if (reply.status < 200 || reply.status > 299) {
        return fail(server_failure(reply));
    }
    if (reply.body_failure) {
        return fail(map_http_error(*reply.body_failure));
    }
    auto record = read(std::string_view(reply.body));
    if (!record) {
        return fail(err::InvalidResponse{record.error().message()});
    }
    return std::move(*record);
}

// The request procedure. `read` takes the whole body of a success reply and
// returns std::expected<Record, error with message()>.
template <class Reader>
asio::awaitable<Result<RecordOf<Reader>>> request_json(ServerClient& client, Method method,
                                                       std::string segment,
                                                       std::optional<std::string> body,
                                                       Reader read) {
    auto reply = co_await send_request(client, method, std::move(segment), std::move(body));
    if (!reply) {
        co_return fail(map_http_error(reply.error()));
    }
    co_return read_reply(*reply, read);
}

}  // namespace tavrik_sign_core::tavrik_client
