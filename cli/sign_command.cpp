#include <fmt/format.h>

#include <utility>

#include "cli/commands.hpp"
#include "cli/list_report.hpp"
#include "cli/pin_input.hpp"
#include "cli/provider_factory.hpp"
#include "cli/report_output.hpp"
#include "cli/sign_report.hpp"
#include "core/config/agent_config.hpp"
#include "core/flow/signing_flow.hpp"
#include "core/flow/signing_operation.hpp"
#include "core/platform/console.hpp"
#include "core/protocol/trusted_origins.hpp"

// GCC 12 inlines the frame allocation of Asio's coroutines into their ramp
// and then takes the frame's own operator delete, which hands the memory back
// to the global one, for a mismatch with the global operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tavrik_sign {

namespace {

namespace core = tavrik_sign_core;
namespace platform = tavrik_sign_core::platform;

CommandResult failure(GeneralError error) {
    return std::unexpected(std::move(error));
}

// The flow found no single certificate to use and has cancelled the request.
// With several on the tokens, the user learns how to pick one. The listing
// runs right here: the provider's own locks keep it safe beside the flow.
CommandResult no_certificate_chosen(const core::pkcs11::SigningProvider& provider) {
    if (auto records = provider.list_certificates(); records && records->size() >= 2) {
        platform::write_stderr(
            fmt::format("Há {} certificados; escolha um com --cert:\n", records->size()));
        // The command fails for the missing choice whether or not the
        // listing could be shown.
        (void)print_certificate_list(*records);
    }
    return failure(GeneralError("nenhum certificado selecionado"));
}

}  // namespace

asio::awaitable<CommandResult> run_sign_command(Sign sign) {
    auto config = core::config::load_agent_config();
    if (!config)
        co_return failure(GeneralError(config.error()));
    std::shared_ptr<core::pkcs11::SigningProvider> provider =
        make_signing_provider(sign.module_args.modules, config->pkcs11_modules);
    const auto trusted = core::protocol::build_trusted_origins(*config, sign.dev);

    auto operation = core::flow::open_signing_operation(sign.request_url, trusted, provider);
    if (!operation)
        co_return failure(GeneralError(operation.error()));
    const std::string origin = display_origin(operation->launch.origin);
    if (operation->origin_unknown && !sign.yes) {
        co_return failure(GeneralError(
            fmt::format("origem {} não está na lista de origens confiáveis; adicione em agent.toml "
                        "(allowed_origins) ou use --yes",
                        origin)));
    }

    // Asked for before anything reaches the server.
    auto pin = read_pin(sign.pin_env, sign.pin_stdin);
    if (!pin)
        co_return failure(std::move(pin.error()));

    auto request = co_await core::flow::load_operation(*operation);
    if (!request)
        co_return failure(error_to_cli_message(std::move(request.error())));
    if (!sign.json)
        platform::write_stderr(format_request_summary(*request, origin));

    auto completed = co_await core::flow::run_signing_flow(*operation, sign.cert, std::move(*pin));
    if (!completed) {
        if (completed.error().is<core::err::CertificateNotFound>() && !sign.cert)
            co_return no_certificate_chosen(*provider);
        co_return failure(error_to_cli_message(std::move(completed.error())));
    }
    // The signature is on the server by now; only showing it can still fail.
    ReportOutput result(
        "a assinatura foi concluída, mas não foi possível mostrar o resultado na saída padrão");
    if (sign.json)
        write_completed_signature_json(result, *completed);
    else
        result.write(format_signature_line(*completed));
    co_return result.finish();
}

}  // namespace tavrik_sign

#pragma GCC diagnostic pop
