#include "cli/certificate_listing.hpp"
#include "cli/commands.hpp"
#include "cli/provider_factory.hpp"
#include "cli/report_output.hpp"
#include "core/config.hpp"
#include "core/pkcs11/records.hpp"

namespace tavrik_sign {

CommandResult run_list_command(std::vector<std::filesystem::path> modules, bool json) {
    auto config = tavrik_sign_core::config::load_agent_config();
    if (!config)
        return std::unexpected(GeneralError(config.error()));
    auto provider = make_signing_provider(modules, config->pkcs11_modules);
    auto records = provider->list_certificates();
    if (!records)
        return std::unexpected(GeneralError(records.error()));

    if (json)
        return print_certificate_records_json(*records);
    if (records->empty()) {
        return write_report("Nenhum certificado com chave privada encontrado.\n",
                            certificate_list_failure);
    }
    return print_certificate_list(*records);
}

}  // namespace tavrik_sign
