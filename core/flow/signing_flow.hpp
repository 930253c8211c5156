#pragma once

// The signing flow: from the loaded request to the server's acceptance of the
// signature. Token work runs on the runtime's blocking pool; server traffic
// goes through the operation's client. On the failures the server must hear
// about (no certificate chosen, preparing refused, the token failing for any
// reason but a wrong PIN) the request is cancelled first.

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/flow/certificate_selection.hpp"
#include "core/flow/signing_operation.hpp"
#include "core/pkcs11/secret_pin.hpp"
#include "core/protocol/records.hpp"

namespace tavrik_sign_core::flow {

// Loads the request when the operation is still `created`, lists and selects
// the certificate, prepares and signs. The flow owns the selector and the PIN;
// the PIN's bytes are wiped by whichever step last holds it.
asio::awaitable<Result<protocol::CompletedSignature>> run_signing_flow(
    SigningOperation& operation, std::optional<std::string> selector, pkcs11::SecretPin pin);

// Sends the certificate and its chain and receives the bytes to sign; the
// operation must be `fetched` and becomes `prepared`. Anything but
// "RSA_SHA256" is refused.
asio::awaitable<Result<protocol::PreparedSignature>> choose_certificate(
    SigningOperation& operation, pkcs11::CertificateRecord certificate);

// Signs the prepared bytes on the token and sends the signature; the
// operation must be `prepared` and becomes `completed`.
asio::awaitable<Result<protocol::CompletedSignature>> sign_and_complete(SigningOperation& operation,
                                                                        pkcs11::SecretPin pin);

}  // namespace tavrik_sign_core::flow
