#pragma once

// What a reply status means when the server's error body does not say.

#include <cstdint>
#include <string>

namespace tavrik_sign_core::tavrik_client {

// "invalid_token", "request_expired", "unexpected" or "server_error".
std::string status_reason(std::uint16_t status);
// The Portuguese text shown for the status.
std::string status_message(std::uint16_t status);

}  // namespace tavrik_sign_core::tavrik_client
