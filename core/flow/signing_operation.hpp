#pragma once

// One signing request of the web signing service as the agent carries it out:
// opened from the launch URL, loaded from the server, and cancelled when the
// agent gives up on it. The signing flow advances it through the rest.

#include <asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/flow/operation_status.hpp"
#include "core/pkcs11/provider.hpp"
#include "core/protocol/launch_url.hpp"
#include "core/protocol/records.hpp"
#include "core/protocol/trusted_origins.hpp"
#include "core/tavrik_client/server_client.hpp"

namespace tavrik_sign_core::flow {

// Owns everything but the provider, which it shares with the sign command and
// the flow's token tasks. Every operation on it takes it by exclusive
// reference for its whole duration.
struct SigningOperation {
    protocol::LaunchRequest launch;
    tavrik_client::ServerClient client;
    OperationStatus status;
    std::shared_ptr<pkcs11::SigningProvider> provider;
    // The launch origin is outside the trusted set; the sign command decides.
    bool origin_unknown = false;
};

// Parses the launch URL, checks its origin and builds the client; the
// operation starts `created`. Errors come back as their steps made them
// (InvalidLaunchUrl, OriginNotAllowed, or the client's own).
Result<SigningOperation> open_signing_operation(std::string_view launch_url,
                                                const protocol::TrustedOrigins& trusted,
                                                std::shared_ptr<pkcs11::SigningProvider> provider,
                                                tavrik_client::ClientSettings settings = {});

// GET of the request URL. On success the status becomes `fetched` with a copy
// of the request; on failure (Network, Server, InvalidResponse, or
// AgentOutdated when the server asks for a newer agent) nothing changes.
asio::awaitable<Result<protocol::RequestInfo>> load_operation(SigningOperation& operation);

// Marks the operation `failed` with the error's message, then asks the server
// to cancel it with the error's code. Never fails: a cancel that does not
// reach the server is only logged.
asio::awaitable<void> cancel_operation(SigningOperation& operation, const AgentError& error);

}  // namespace tavrik_sign_core::flow
