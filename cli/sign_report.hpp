#pragma once

// What the sign command shows: the origin as the user reads it, the summary
// of the request before signing, the result as a line or as JSON, and agent
// errors of the exchange with the server with their code appended.

#include <string>
#include <string_view>

#include "cli/general_error.hpp"
#include "cli/text_output.hpp"
#include "core/error.hpp"
#include "core/protocol/records.hpp"
#include "core/url/url.hpp"

namespace tavrik_sign {

// The origin's serialised URL without one trailing "/".
std::string display_origin(const tavrik_sign_core::url::Url& origin);

// The "Servidor: …" block, ending with a line feed. Here and in the result
// line, the server's texts are shown on their line, their controls escaped.
std::string format_request_summary(const tavrik_sign_core::protocol::RequestInfo& request,
                                   std::string_view origin);

// "Assinatura concluída: …" with "?" for every absent value, and its line feed.
std::string format_signature_line(const tavrik_sign_core::protocol::CompletedSignature& completed);

// Pretty JSON with its final line feed; `signature` is always an object and
// its absent values are null.
void write_completed_signature_json(
    TextOutput& out, const tavrik_sign_core::protocol::CompletedSignature& completed);

// The error's message followed by its code in brackets, and the server's
// reason for a Server error; one line, whatever the server's texts hold.
GeneralError error_to_cli_message(tavrik_sign_core::AgentError error);

}  // namespace tavrik_sign
