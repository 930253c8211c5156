#pragma once

// Turns one request of a ServerClient into a libcurl transfer with the
// client's settings.

#include <memory>
#include <optional>
#include <string>

#include "core/runtime/curl_transfer.hpp"
#include "core/tavrik_client/server_client.hpp"

namespace tavrik_sign_core::tavrik_client {

// Empty when libcurl cannot make a handle. The transfer points at `client`,
// which must outlive it.
std::unique_ptr<runtime::Transfer> make_transfer(const HttpClient& client,
                                                 const std::string& target, bool post,
                                                 const std::optional<std::string>& body);

}  // namespace tavrik_sign_core::tavrik_client
