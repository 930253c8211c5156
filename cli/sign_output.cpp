/*
 * Turns the sign command's request and result records into what the user sees: a request summary,
 * one result line, a pretty-printed JSON document, and an error message with its code. Absent
 * optional values become "?" in the text forms and null in the JSON, through two small helpers.
 */
#include "cli/sign_output.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tavrik_sign {

namespace {

namespace core = tavrik_sign_core;

// Formats a present value with fmt's default formatting, so any type fmt can format works here; an
// empty optional gives "?".
template <class T>
std::string or_question_mark(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : std::string("?");
}

// The value converted by the ordered_json constructor, or JSON null when absent, so the key is
// written either way.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string display_origin(const core::url::Url& origin) {
    std::string text = origin.href();
    if (text.ends_with('/'))
        text.pop_back();
    return text;
}

std::string format_request_summary(const core::protocol::RequestInfo& request,
                                   std::string_view origin) {
    // The meaning line, with its own leading line feed, is added only when the request carries
    // one; otherwise the user line is followed directly by the final line feed.
    const std::string meaning =
        request.meaning ? fmt::format("\nSignificado: {}", *request.meaning) : std::string();
    return fmt::format("Servidor: {}\nDocumento: {} (versão {})\nProjeto: {}\nUsuário: {}{}\n",
                       origin, request.document.name,
                       or_question_mark(request.document.version_number), request.project.name,
                       request.user.name, meaning);
}

std::string format_signature_line(const core::protocol::CompletedSignature& completed) {
    const auto& signature = completed.signature;
    return fmt::format("Assinatura concluída: status={} sequência={} validação={} signatário={}\n",
                       completed.status, or_question_mark(signature.sequence),
                       or_question_mark(signature.validation_status),
                       or_question_mark(signature.signer_name));
}

std::string completed_signature_json(const core::protocol::CompletedSignature& completed) {
    const auto& signature = completed.signature;
    // ordered_json keeps insertion order, so the keys come out as sequence, validation_status,
    // signer_name, and status before signature.
    nlohmann::ordered_json summary = nlohmann::ordered_json::object();
    summary["sequence"] = or_null(signature.sequence);
    summary["validation_status"] = or_null(signature.validation_status);
    summary["signer_name"] = or_null(signature.signer_name);
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["status"] = completed.status;
    document["signature"] = std::move(summary);
    // The server's texts arrived as JSON and are UTF-8 already; replacing
    // keeps a stray byte from ending the program after a finished signing.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

GeneralError error_to_cli_message(core::AgentError error) {
    const auto* server = error.get<core::err::Server>();
    // Only a Server error carries a reason; e.g. message "x", code "c" and reason "r" give "x [c,
    // reason=r]", and any other error gives "x [c]".
    const std::string reason = server ? fmt::format(", reason={}", server->reason) : std::string();
    return GeneralError(fmt::format("{} [{}{}]", core::fmt_agent_error(error),
                                    core::agent_error_code(error), reason));
}

}  // namespace tavrik_sign
