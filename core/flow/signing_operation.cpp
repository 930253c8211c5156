/*
 * Opens a signing operation from its launch URL, loads its request from the server and cancels it
 * when the agent gives up. Opening runs the URL parse, the origin check and the client's
 * construction in that order, and returns the first error. Loading issues a GET, refuses a server
 * that needs a newer agent, and only then moves the status to Fetched. Cancelling marks the
 * operation Failed before posting, so the cancel's own outcome never changes the status.
 */
#include "core/flow/signing_operation.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/flow/log_target.hpp"
#include "core/log/log.hpp"
#include "core/protocol/bodies.hpp"
#include "core/tavrik_client/request.hpp"
#include "core/tavrik_client/version.hpp"

namespace tavrik_sign_core::flow {

namespace {

// The server's minimum agent version, when it names one that is above ours.
std::optional<AgentError> outdated(const protocol::RequestInfo& request) {
    // No agent block, or one without a minimum version, sets no requirement.
    if (!request.agent || !request.agent->min_version) {
        return std::nullopt;
    }
    const std::string& required = *request.agent->min_version;
    // Both sides go through parse_version; an equal version passes, so only a strictly higher
    // minimum fails.
    if (tavrik_client::parse_version(tavrik_client::kAgentVersion) >=
        tavrik_client::parse_version(required)) {
        return std::nullopt;
    }
    return err::AgentOutdated{std::string(tavrik_client::kAgentVersion), required};
}

}  // namespace

Result<SigningOperation> open_signing_operation(std::string_view launch_url,
                                                const protocol::TrustedOrigins& trusted,
                                                std::shared_ptr<pkcs11::SigningProvider> provider,
                                                tavrik_client::ClientSettings settings) {
    auto launch = protocol::parse_launch_url(launch_url);
    if (!launch) {
        return fail(std::move(launch.error()));
    }
    // A successful check yields whether the origin is unknown, which is kept below as
    // origin_unknown.
    auto unknown = protocol::check_origin(trusted, launch->origin);
    if (!unknown) {
        return fail(std::move(unknown.error()));
    }
    auto client = tavrik_client::new_server_client(*launch, std::move(settings));
    if (!client) {
        return fail(std::move(client.error()));
    }
    return SigningOperation{std::move(*launch), std::move(*client), state::Created{},
                            std::move(provider), *unknown};
}

asio::awaitable<Result<protocol::RequestInfo>> load_operation(SigningOperation& operation) {
    auto request =
        co_await tavrik_client::request_json(operation.client, tavrik_client::Method::Get, "",
                                             std::nullopt, &protocol::read_request_info);
    if (!request) {
        co_return fail(std::move(request.error()));
    }
    // Checked before the status changes, so an outdated agent leaves the operation as it was.
    if (auto too_old = outdated(*request)) {
        co_return fail(std::move(*too_old));
    }
    log::emit(log::Level::Info, kLogTarget, "operação carregada",
              {{"request", request->request_id}, {"document", request->document.name}});
    operation.status = state::Fetched{*request};
    co_return std::move(*request);
}

asio::awaitable<void> cancel_operation(SigningOperation& operation, const AgentError& error) {
    // The status records the failure before anything is sent, so it stands
    // whatever becomes of the cancel request.
    std::string message = fmt_agent_error(error);
    operation.status = state::Failed{std::move(message)};
    // The answer's body is read as any JSON value and dropped; only whether the request succeeded
    // matters.
    auto answer = co_await tavrik_client::request_json(
        operation.client, tavrik_client::Method::Post, "cancel",
        protocol::cancel_body(agent_error_code(error)), &protocol::read_json_value);
    if (!answer) {
        log::emit(log::Level::Warn, kLogTarget,
                  fmt::format("cancel após falha não chegou ao servidor: {}",
                              fmt_agent_error(answer.error())));
    }
}

}  // namespace tavrik_sign_core::flow
