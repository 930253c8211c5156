#include "core/error.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/error_pkcs11_table.hpp"

namespace tavrik_sign_core {

namespace {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Aggregate deduction makes this guide redundant in C++20, but not every
// compiler that builds the fuzz targets implements it yet.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

constexpr std::array<std::string_view, std::variant_size_v<AgentErrorKind>> kCodes = {
    "invalid_launch_url", "origin_not_allowed", "invalid_certificate", "module_not_found",
    "module_load",        "no_token",           "certificate_not_found", "no_private_key",
    "pin_incorrect",      "pin_locked",         "token_removed",       "pkcs11",
    "server",             "agent_outdated",     "network",             "invalid_response",
    "config",             "cancelled",          "invalid_state",
};

constexpr std::uint64_t kCkrDeviceRemoved = 0x32;
constexpr std::uint64_t kCkrPinIncorrect = 0xA0;
constexpr std::uint64_t kCkrPinLocked = 0xA4;
constexpr std::uint64_t kCkrTokenNotPresent = 0xE0;
constexpr std::uint64_t kCkrVendorDefined = 0x80000000;

}  // namespace

std::string_view agent_error_code(const AgentError& error) { return kCodes[error.index()]; }

std::string fmt_agent_error(const AgentError& error) {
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
                if (e.final_try) text += " — atenção: última tentativa antes do bloqueio";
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

std::string pkcs11_rv_detail(std::uint64_t rv) {
    if (rv >= kCkrVendorDefined) return fmt::format("CKR_VENDOR_DEFINED({:#x})", rv);
    auto table = pkcs11_return_values();
    auto it = std::lower_bound(table.begin(), table.end(), rv,
                               [](const Pkcs11ReturnValue& row, std::uint64_t v) {
                                   return row.value < v;
                               });
    if (it != table.end() && it->value == rv) return std::string(it->description);
    return fmt::format("Unknown error code: {:#x}", rv);
}

std::string calling_failure_detail(CallingFailure cause, std::string_view text) {
    switch (cause) {
        case CallingFailure::NullFunction: return "Calling a NULL function pointer";
        case CallingFailure::MissingSymbol: return fmt::format("Missing PKCS#11 symbol: {}", text);
        case CallingFailure::FeatureNotSupported: return "Feature not supported";
        case CallingFailure::IntegerConversion:
            return fmt::format("Conversion between integers failed ({})", text);
        case CallingFailure::SliceToArray:
            return fmt::format("Error converting slice to array ({})", text);
        case CallingFailure::ParseInteger:
            return fmt::format("Error parsing string as integer ({})", text);
        case CallingFailure::InvalidUtf8: return fmt::format("Invalid UTF-8 ({})", text);
        case CallingFailure::InteriorNul:
            return fmt::format("An interior nul byte was found ({})", text);
        case CallingFailure::UnexpectedOption: return "The value is not one of the expected options";
        case CallingFailure::PinNotSet: return "Pin has not been set before trying to log in";
    }
    return "Feature not supported";
}

AgentError map_pkcs11_error(Pkcs11Failure failure) {
    if (!failure.is_return_value) {
        return err::Pkcs11{"-", calling_failure_detail(failure.cause, failure.text)};
    }
    switch (failure.rv) {
        case kCkrDeviceRemoved:
        case kCkrTokenNotPresent: return err::TokenRemoved{};
        case kCkrPinIncorrect: return err::PinIncorrect{false};
        case kCkrPinLocked: return err::PinLocked{};
        default: break;
    }
    std::string_view function = failure.function;
    if (function.starts_with("C_")) function.remove_prefix(2);
    return err::Pkcs11{std::string(function), pkcs11_rv_detail(failure.rv)};
}

}  // namespace tavrik_sign_core
