#pragma once

// The records that the signing service's server sends, and their readers.
// The readers are strict about the shape of a record (object by key or array
// by position) and skip keys they do not know.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/protocol/json_error.hpp"

namespace tavrik_sign_core::protocol {

template <class T>
using JsonResult = std::expected<T, JsonError>;

struct DocumentInfo {
    std::string name;
    std::optional<std::uint32_t> version_number;
};

struct NamedInfo {
    std::string name;
};

struct AgentRequirements {
    std::optional<std::string> min_version;  // stored as sent, not trimmed
};

struct RequestInfo {
    std::string request_id;
    std::string status;      // as the server wrote it; not interpreted
    std::string expires_at;  // as the server wrote it; not interpreted
    DocumentInfo document;
    NamedInfo project;
    NamedInfo user;
    std::optional<std::string> meaning;
    std::optional<AgentRequirements> agent;
};

struct PreparedSignature {
    std::vector<std::uint8_t> bytes_to_sign;  // decoded from Base64
    std::optional<std::string> bytes_to_sign_sha256;
    std::string signature_algorithm;
    // Kept whole and never read by the agent: any JSON value, null when missing.
    nlohmann::json signer;
    nlohmann::json policy;
};

struct SignatureSummary {
    std::optional<std::uint32_t> sequence;
    std::optional<std::string> validation_status;
    std::optional<std::string> signer_name;
};

struct CompletedSignature {
    std::string status;
    SignatureSummary signature;
};

struct ServerError {
    std::optional<std::string> error;
    std::optional<std::string> reason;
};

// Each reader takes the complete body of a reply. Only white space may follow
// the record; a failure returns no part of the record.
JsonResult<RequestInfo> read_request_info(std::string_view body);
JsonResult<PreparedSignature> read_prepared_signature(std::string_view body);
JsonResult<CompletedSignature> read_completed_signature(std::string_view body);
// The body of a reply that is not a success, possibly empty.
JsonResult<ServerError> read_server_error(std::string_view body);
// Any one JSON value, as the cancel reply carries.
JsonResult<nlohmann::json> read_json_value(std::string_view body);

}  // namespace tavrik_sign_core::protocol
