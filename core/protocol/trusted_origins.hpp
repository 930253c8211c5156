#pragma once

// Which web origins the agent talks to, and the one normal form in which every
// origin is stored and compared: scheme, "://", host and a non-default port.

#include <string>
#include <string_view>
#include <vector>

#include "core/config/agent_config.hpp"
#include "core/error.hpp"
#include "core/url/url.hpp"

namespace tavrik_sign_core::protocol {

// The set in force for one command.
struct TrustedOrigins {
    // Normalised, in source order (built-in, agent.toml, trusted_origins.toml),
    // no two entries equal.
    std::vector<std::string> origins;
    // Plain http on "localhost" or "127.0.0.1" is admitted.
    bool allow_insecure_localhost = false;
};

// The normal form of an origin, or InvalidLaunchUrl saying why the text is not
// a bare origin.
Result<std::string> normalize_origin(std::string_view text);

// Only the signing service's own origin; plain http not admitted.
TrustedOrigins default_trusted_origins();

// The built-in origin, then agent.toml's `allowed_origins`, then
// trusted_origins.toml. Never fails: an entry that does not normalise is
// dropped.
TrustedOrigins build_trusted_origins(const config::AgentConfig& config, bool dev);

// True when the origin is outside the trusted set. An origin that may never be
// used (plain http off loopback, any other scheme) is OriginNotAllowed.
Result<bool> check_origin(const TrustedOrigins& trusted, const url::Url& origin);

}  // namespace tavrik_sign_core::protocol
