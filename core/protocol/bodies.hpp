#pragma once

// The JSON bodies that the agent posts to the server: compact, keys in a fixed
// order, standard escaping with non-ASCII text written as UTF-8.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavrik_sign_core::protocol {

// {"certificate":"<pem>","chain":["<pem>",...]}, the chain in chain order.
std::string certificate_body(std::string_view certificate_pem,
                             std::span<const std::string> chain_pems);
// {"signature_value":"<standard Base64 of the signature>"}
std::string signature_body(std::span<const std::uint8_t> signature);
// {"reason":"<code of the error that caused the cancel>"}
std::string cancel_body(std::string_view reason_code);

}  // namespace tavrik_sign_core::protocol
