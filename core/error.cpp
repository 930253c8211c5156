/*
 * Maps each AgentError to its stable code and its Portuguese text. The code table is indexed by
 * the variant's alternative index, so its entries must follow the order of AgentErrorKind. The
 * text comes from visiting the variant with one lambda per kind, joined by Overloaded.
 */
#include "core/error.hpp"

#include <array>

namespace tavrik_sign_core {

namespace {

// Inherits each lambda's call operator, so std::visit calls the one whose parameter matches the
// held kind. A kind with no lambda fails to compile.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Aggregate deduction makes this guide redundant in C++20, but not every
// compiler that builds the fuzz targets implements it yet.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Sized by the number of kinds, so listing a code past the last kind is a compile error. For
// example, index 12 is err::Server and gives "server".
constexpr std::array<std::string_view, std::variant_size_v<AgentErrorKind>> kCodes = {
    "invalid_launch_url",
    "origin_not_allowed",
    "invalid_certificate",
    "module_not_found",
    "module_load",
    "no_token",
    "certificate_not_found",
    "no_private_key",
    "pin_incorrect",
    "pin_locked",
    "token_removed",
    "pkcs11",
    "server",
    "agent_outdated",
    "network",
    "invalid_response",
    "config",
    "cancelled",
    "invalid_state",
};

}  // namespace

std::string_view agent_error_code(const AgentError& error) {
    // The code depends only on the variant's index, so it never reflects a kind's fields.
    return kCodes[error.index()];
}

std::string fmt_agent_error(const AgentError& error) {
    // Every lambda must return std::string so that std::visit has one result type. For this reason
    // the fixed texts are wrapped in std::string instead of being returned as literals.
    return std::visit(
        Overloaded{
            [](const err::InvalidLaunchUrl& e) { return "URL de lançamento inválido: " + e.text; },
            [](const err::OriginNotAllowed& e) { return "origem não reconhecida: " + e.text; },
            [](const err::InvalidCertificate& e) { return "certificado inválido: " + e.text; },
            [](const err::ModuleNotFound& e) { return "módulo PKCS#11 não encontrado: " + e.text; },
            [](const err::ModuleLoad& e) {
                return "falha ao carregar o módulo PKCS#11 " + e.path + ": " + e.detail;
            },
            [](const err::NoToken&) { return std::string("nenhum token ou cartão conectado"); },
            [](const err::CertificateNotFound& e) {
                return "certificado não encontrado no token: " + e.text;
            },
            [](const err::NoPrivateKey&) {
                return std::string("o certificado escolhido não tem chave privada neste token");
            },
            [](const err::PinIncorrect& e) {
                std::string text = "PIN incorreto";
                // final_try only appends a warning to the same base text.
                if (e.final_try)
                    text += " — atenção: última tentativa antes do bloqueio";
                return text;
            },
            [](const err::PinLocked&) {
                return std::string(
                    "PIN bloqueado; desbloqueie o token com o software do fabricante");
            },
            [](const err::TokenRemoved&) {
                return std::string("o token foi removido durante a operação");
            },
            [](const err::Pkcs11& e) { return "erro PKCS#11 em " + e.function + ": " + e.detail; },
            [](const err::Server& e) { return e.message; },
            [](const err::AgentOutdated& e) {
                return "esta versão do Agent (" + e.current +
                       ") é anterior à mínima exigida pelo servidor (" + e.required +
                       "); atualize o Agent";
            },
            [](const err::Network& e) { return "falha de rede: " + e.text; },
            [](const err::InvalidResponse& e) {
                return "o servidor respondeu em formato inesperado: " + e.text;
            },
            [](const err::Config& e) { return "configuração: " + e.text; },
            [](const err::Cancelled&) { return std::string("operação cancelada"); },
            [](const err::InvalidState& e) { return "estado inválido da operação: " + e.text; },
        },
        error.kind());
}

}  // namespace tavrik_sign_core
