/*
 * Builds the sign command's output: the request summary shown before signing, the one-line result,
 * the result as JSON written through a TextOutput, and agent errors as a GeneralError carrying
 * their code. Texts taken from the server pass through shown() before they reach a line. Absent
 * optional values become "?" in the text forms and null in the JSON.
 */
#include "cli/sign_report.hpp"

#include <fmt/format.h>

#include "cli/json_writer.hpp"
#include "cli/shown.hpp"

namespace tavrik_sign {

namespace {

namespace core = tavrik_sign_core;

// The value is formatted first and then passed through shown(), so numbers and strings alike get
// the same treatment; an absent value gives a plain "?".
template <class T>
std::string or_question_mark(const std::optional<T>& value) {
    return value ? shown(fmt::format("{}", *value)) : std::string("?");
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
    // one.
    const std::string meaning =
        request.meaning ? fmt::format("\nSignificado: {}", shown(*request.meaning)) : std::string();
    return fmt::format("Servidor: {}\nDocumento: {} (versão {})\nProjeto: {}\nUsuário: {}{}\n",
                       shown(origin), shown(request.document.name),
                       or_question_mark(request.document.version_number),
                       shown(request.project.name), shown(request.user.name), meaning);
}

std::string format_signature_line(const core::protocol::CompletedSignature& completed) {
    const auto& signature = completed.signature;
    return fmt::format("Assinatura concluída: status={} sequência={} validação={} signatário={}\n",
                       shown(completed.status), or_question_mark(signature.sequence),
                       or_question_mark(signature.validation_status),
                       or_question_mark(signature.signer_name));
}

void write_completed_signature_json(TextOutput& out,
                                    const core::protocol::CompletedSignature& completed) {
    const auto& signature = completed.signature;
    JsonWriter json(out);
    json.begin_object();
    json.key("status").string(completed.status);
    json.key("signature").begin_object();
    // The sequence is a number, so it cannot go through string_or_null; the branch writes either
    // the number or null, and the key is present in both cases.
    if (signature.sequence)
        json.key("sequence").number(*signature.sequence);
    else
        json.key("sequence").null();
    json.key("validation_status").string_or_null(signature.validation_status);
    json.key("signer_name").string_or_null(signature.signer_name);
    // The inner signature object is closed before the outer one, the reverse of their opening
    // order, and end_document comes only after both are closed.
    json.end_object();
    json.end_object();
    json.end_document();
}

GeneralError error_to_cli_message(core::AgentError error) {
    const auto* server = error.get<core::err::Server>();
    // Only a Server error has a reason; e.g. message "x", code "c" and reason "r" give "x [c,
    // reason=r]" before shown() is applied to the whole text.
    const std::string reason = server ? fmt::format(", reason={}", server->reason) : std::string();
    // One line, whatever the server put into its error and reason.
    return GeneralError(shown(fmt::format("{} [{}{}]", core::fmt_agent_error(error),
                                          core::agent_error_code(error), reason)));
}

}  // namespace tavrik_sign
