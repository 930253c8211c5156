#include "core/flow/signing_flow.hpp"

// GCC 12 inlines the frame allocation of Asio's coroutines into their ramps
// (those of this file and of the templates it instantiates, such as
// spawn_blocking) and then takes the frame's own operator delete, which hands
// the memory back to the global one, for a mismatch with the global operator
// new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "core/flow/log_target.hpp"
#include "core/flow/token_tasks.hpp"
#include "core/log/log.hpp"
#include "core/protocol/bodies.hpp"
#include "core/runtime/spawn_blocking.hpp"
#include "core/tavrik_client/request.hpp"
#include "core/x509/pem.hpp"

namespace tavrik_sign_core::flow {

namespace {

constexpr std::string_view kOnlyAlgorithm = "RSA_SHA256";

AgentError wrong_state(std::string_view step, const OperationStatus& status) {
    return err::InvalidState{fmt::format("{} em {}", step, status_name(status))};
}

// The signature of the prepared bytes, made on the blocking pool by a task
// that owns its own copies of the bytes and the certificate, and the PIN.
// The prepared status keeps its own for a retry after a wrong PIN.
asio::awaitable<Result<std::vector<std::uint8_t>>> sign_on_token(SigningOperation& operation,
                                                                 const state::Prepared& prepared,
                                                                 pkcs11::SecretPin pin) {
    SigningTask task(operation.provider, prepared.certificate, prepared.prepared.bytes_to_sign,
                     std::move(pin));
    auto outcome = co_await runtime::spawn_blocking(std::move(task));
    if (!outcome) {
        co_return fail(err::Pkcs11{
            "sign", fmt::format("thread de assinatura falhou: {}", outcome.error().description())});
    }
    if (!*outcome) {
        // A wrong PIN leaves the request open for another try.
        if (!outcome->error().is<err::PinIncorrect>()) {
            co_await cancel_operation(operation, outcome->error());
        }
    }
    co_return std::move(*outcome);
}

// Sends the signature; its failure ends the operation without a cancel, since
// the server may already hold the signature.
asio::awaitable<Result<protocol::CompletedSignature>> send_signature(
    SigningOperation& operation, const std::vector<std::uint8_t>& signature) {
    auto completed = co_await tavrik_client::request_json(
        operation.client, tavrik_client::Method::Post, "signature",
        protocol::signature_body(signature), &protocol::read_completed_signature);
    if (!completed) {
        operation.status = state::Failed{fmt_agent_error(completed.error())};
        co_return completed;
    }
    log::emit(log::Level::Info, kLogTarget, "operação concluída", {{"status", completed->status}});
    operation.status = state::Completed{*completed};
    co_return completed;
}

}  // namespace

asio::awaitable<Result<protocol::CompletedSignature>> run_signing_flow(
    SigningOperation& operation, std::optional<std::string> selector, pkcs11::SecretPin pin) {
    if (std::holds_alternative<state::Created>(operation.status)) {
        auto loaded = co_await load_operation(operation);
        if (!loaded) {
            co_return fail(std::move(loaded.error()));
        }
    }

    auto listed = co_await runtime::spawn_blocking(ListingTask(operation.provider));
    if (!listed) {
        co_return fail(err::Pkcs11{"list", listed.error().description()});
    }
    if (!*listed) {
        co_return fail(std::move(listed->error()));
    }

    auto chosen = select_certificate(**listed, selector);
    selector.reset();
    if (!chosen) {
        AgentError none = err::CertificateNotFound{"nenhum certificado escolhido"};
        co_await cancel_operation(operation, none);
        co_return fail(std::move(none));
    }

    auto prepared = co_await choose_certificate(operation, std::move(*chosen));
    if (!prepared) {
        co_return fail(std::move(prepared.error()));
    }
    auto completed = co_await sign_and_complete(operation, std::move(pin));
    co_return completed;
}

asio::awaitable<Result<protocol::PreparedSignature>> choose_certificate(
    SigningOperation& operation, pkcs11::CertificateRecord certificate) {
    const auto* fetched = std::get_if<state::Fetched>(&operation.status);
    if (fetched == nullptr) {
        co_return fail(wrong_state("choose_certificate", operation.status));
    }
    protocol::RequestInfo request = fetched->request;

    const std::string pem = x509::der_to_pem(certificate.der);
    const std::vector<std::string> chain = x509::chain_to_pem(certificate.chain_der);
    auto prepared = co_await tavrik_client::request_json(
        operation.client, tavrik_client::Method::Post, "certificate",
        protocol::certificate_body(pem, chain), &protocol::read_prepared_signature);
    if (!prepared) {
        co_await cancel_operation(operation, prepared.error());
        co_return fail(std::move(prepared.error()));
    }
    // Compared exactly: a server asking for anything else would get a
    // signature it cannot check.
    if (prepared->signature_algorithm != kOnlyAlgorithm) {
        AgentError refused =
            err::Server{200, "unsupported_algorithm",
                        fmt::format("o servidor pediu {}, mas o Agent só produz RSA_SHA256",
                                    prepared->signature_algorithm)};
        co_await cancel_operation(operation, refused);
        co_return fail(std::move(refused));
    }

    log::emit(log::Level::Info, kLogTarget, "bytes_to_sign recebidos",
              {{"bytes", std::to_string(prepared->bytes_to_sign.size())}});
    operation.status =
        state::Prepared{std::move(request), std::move(*prepared), std::move(certificate)};
    co_return std::get<state::Prepared>(operation.status).prepared;
}

asio::awaitable<Result<protocol::CompletedSignature>> sign_and_complete(SigningOperation& operation,
                                                                        pkcs11::SecretPin pin) {
    const auto* prepared = std::get_if<state::Prepared>(&operation.status);
    if (prepared == nullptr) {
        co_return fail(wrong_state("sign_and_complete", operation.status));
    }
    auto signature = co_await sign_on_token(operation, *prepared, std::move(pin));
    if (!signature) {
        co_return fail(std::move(signature.error()));
    }
    auto completed = co_await send_signature(operation, *signature);
    co_return completed;
}

}  // namespace tavrik_sign_core::flow

#pragma GCC diagnostic pop
