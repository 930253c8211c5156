#pragma once

// How far one signing operation has come, with what the server has sent so
// far. Replacing the status releases whatever the previous one held.

#include <string>
#include <string_view>
#include <variant>

#include "core/pkcs11/records.hpp"
#include "core/protocol/records.hpp"

namespace tavrik_sign_core::flow {

namespace state {

// Opened from the launch URL; nothing loaded yet.
struct Created {};

struct Fetched {
    protocol::RequestInfo request;
};

// The certificate was accepted and the server named the bytes to sign.
struct Prepared {
    protocol::RequestInfo request;
    protocol::PreparedSignature prepared;
    pkcs11::CertificateRecord certificate;
};

struct Completed {
    protocol::CompletedSignature completed;
};

// Named for reports only: an operation the agent gives up on ends Failed.
struct Cancelled {};

struct Failed {
    // The message of the error that ended the operation.
    std::string message;
};

}  // namespace state

// The alternatives are in their declared order.
using OperationStatus = std::variant<state::Created, state::Fetched, state::Prepared,
                                     state::Completed, state::Cancelled, state::Failed>;

// "created", "fetched", "prepared", "completed", "cancelled" or "failed".
std::string_view status_name(const OperationStatus& status);

}  // namespace tavrik_sign_core::flow
