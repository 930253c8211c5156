/*
 * Sends one request of a ServerClient and turns a non-success reply into the agent's Server error.
 * send_request builds the target URL, makes the transfer and awaits it on the client's lane. It
 * then sorts the outcome into a failure or a reply. server_failure reads the server's error body,
 * falling back to the status tables for any field it lacks.
 */
#include "core/tavrik_client/request.hpp"

#include "core/protocol/records.hpp"
#include "core/runtime/curl_api.hpp"
#include "core/runtime/http_transport.hpp"
#include "core/tavrik_client/curl_request.hpp"
#include "core/tavrik_client/status_tables.hpp"

namespace tavrik_sign_core::tavrik_client {

asio::awaitable<std::expected<HttpReply, HttpFailure>> send_request(
    ServerClient& client, Method method, std::string segment, std::optional<std::string> body) {
    const std::string target = endpoint_url(client.base_url, segment).href();
    auto transfer = make_transfer(client.http, target, method == Method::Post, body);
    if (!transfer) {
        // No transfer exists, so the failure is in the Build phase with no errno or text, and
        // tunnel_refused keeps its default false.
        co_return std::unexpected(HttpFailure{HttpPhase::Build, CURLE_FAILED_INIT, 0, {}});
    }
    // The transfer is moved in and handed back, so its result and info can be read once it has
    // finished.
    transfer = co_await runtime::perform(std::move(transfer), client.http.lane);
    long status = 0;
    runtime::curl().easy_getinfo(transfer->easy(), CURLINFO_RESPONSE_CODE, &status);
    if (transfer->result() != CURLE_OK) {
        HttpFailure failure = failure_of(*transfer);
        // A failure becomes a reply only when the head had arrived and a status was recorded. For
        // example, a reset during the body after status 200 yields an HttpReply with the partial
        // body and body_failure set.
        if (failure.phase != HttpPhase::Body || status == 0) {
            co_return std::unexpected(std::move(failure));
        }
        co_return HttpReply{static_cast<std::uint16_t>(status), transfer->body(),
                            std::move(failure)};
    }
    co_return HttpReply{static_cast<std::uint16_t>(status), transfer->body(), std::nullopt};
}

AgentError server_failure(const HttpReply& reply) {
    // A body that could not be read whole counts as empty.
    std::string_view body = reply.body_failure ? std::string_view() : reply.body;
    protocol::ServerError said =
        protocol::read_server_error(body).value_or(protocol::ServerError{});
    return err::Server{
        reply.status,
        said.reason.value_or(status_reason(reply.status)),
        said.error.value_or(status_message(reply.status)),
    };
}

}  // namespace tavrik_sign_core::tavrik_client
