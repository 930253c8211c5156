#include "cli/commands.hpp"
#include "cli/list_report.hpp"
#include "cli/provider_factory.hpp"
#include "cli/report_output.hpp"
#include "core/config/agent_config.hpp"
#include "core/pkcs11/records.hpp"

namespace tavrik_sign {

CommandResult run_list_command(std::vector<std::filesystem::path> modules, bool json) {
    auto config = tavrik_sign_core::config::load_agent_config();
    if (!config)
        return std::unexpected(GeneralError(config.error()));
    auto provider = make_signing_provider(modules, config->pkcs11_modules);
    if (json) {
        auto records = provider->list_certificates();
        if (!records)
            return std::unexpected(GeneralError(records.error()));
        return print_certificate_records_json(*records);
    }
    // The text shows a few fields of each record: on a large token, holding
    // whole records would cost more than the rest of the listing.
    auto summaries = provider->list_certificate_summaries();
    if (!summaries)
        return std::unexpected(GeneralError(summaries.error()));
    if (summaries->empty()) {
        return write_report("Nenhum certificado com chave privada encontrado.\n",
                            kCertificateListFailure);
    }
    return print_certificate_list(*summaries);
}

}  // namespace tavrik_sign
