#include "cli/certificate_listing.hpp"
#include "cli/commands.hpp"
#include "cli/provider_factory.hpp"
#include "core/config.hpp"
#include "core/pkcs11/records.hpp"
#include "core/platform/console.hpp"

namespace tavrik_sign {

CommandResult run_list_command(std::vector<std::filesystem::path> modules, bool json) {
    auto config = tavrik_sign_core::config::load_agent_config();
    if (!config)
        return std::unexpected(GeneralError(config.error()));
    auto provider = make_signing_provider(modules, config->pkcs11_modules);
    auto records = provider->list_certificates();
    if (!records)
        return std::unexpected(GeneralError(records.error()));

    if (json) {
        // Built whole before anything is written, so a failure leaves stdout untouched.
        auto document = certificate_records_json(*records);
        if (!document)
            return std::unexpected(std::move(document.error()));
        tavrik_sign_core::platform::write_stdout(*document);
    } else if (records->empty()) {
        tavrik_sign_core::platform::write_stdout(
            "Nenhum certificado com chave privada encontrado.\n");
    } else {
        print_certificate_list(*records);
    }
    return {};
}

}  // namespace tavrik_sign
