#pragma once

// The record readers at a reader's position, for records read inside others
// and for callers that hold a reader of their own.

#include "core/protocol/json_reader.hpp"
#include "core/protocol/records.hpp"

namespace tavrik_sign_core::protocol {

Step<DocumentInfo> read_document_info(JsonReader& reader);
Step<NamedInfo> read_named_info(JsonReader& reader);
Step<AgentRequirements> read_agent_requirements(JsonReader& reader);
Step<SignatureSummary> read_signature_summary(JsonReader& reader);
Step<RequestInfo> read_request_info(JsonReader& reader);
Step<PreparedSignature> read_prepared_signature(JsonReader& reader);
Step<CompletedSignature> read_completed_signature(JsonReader& reader);
Step<ServerError> read_server_error(JsonReader& reader);

}  // namespace tavrik_sign_core::protocol
