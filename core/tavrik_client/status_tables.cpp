/*
 * Maps an HTTP status to a reason code and a Portuguese message through one shared classification,
 * so both tables always agree on the class of a status.
 */
#include "core/tavrik_client/status_tables.hpp"

#include <fmt/format.h>

namespace tavrik_sign_core::tavrik_client {

namespace {

enum class StatusClass { InvalidToken, Expired, Unexpected, ServerError };

StatusClass classify(std::uint16_t status) {
    // Any status of 500 or above is ServerError. Below that, 401, 403 and 404 mean an invalid
    // token and 410 means expired. Everything else, including 2xx and 3xx, is Unexpected.
    if (status >= 500) {
        return StatusClass::ServerError;
    }
    switch (status) {
        case 401:
        case 403:
        case 404:
            return StatusClass::InvalidToken;
        case 410:
            return StatusClass::Expired;
        default:
            return StatusClass::Unexpected;
    }
}

}  // namespace

std::string status_reason(std::uint16_t status) {
    switch (classify(status)) {
        case StatusClass::InvalidToken:
            return "invalid_token";
        case StatusClass::Expired:
            return "request_expired";
        case StatusClass::Unexpected:
            return "unexpected";
        case StatusClass::ServerError:
            return "server_error";
    }
    // Reached only for a value outside the enumerators.
    return "unexpected";
}

std::string status_message(std::uint16_t status) {
    switch (classify(status)) {
        case StatusClass::InvalidToken:
            return "operação não encontrada ou token inválido";
        case StatusClass::Expired:
            return "operação expirada";
        case StatusClass::Unexpected:
            // Only this message carries the number: 418 gives "resposta inesperada do servidor
            // (418)".
            return fmt::format("resposta inesperada do servidor ({})", status);
        case StatusClass::ServerError:
            return "erro interno do servidor";
    }
    return {};
}

}  // namespace tavrik_sign_core::tavrik_client
