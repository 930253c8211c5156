/*
 * Runs the `doctor` command: every finding about the machine is gathered into one `DoctorFindings`
 * before anything is printed, then written to standard output either as the Portuguese text report
 * or as the JSON document. A configuration that fails to load becomes a warning on standard error,
 * and the rest of the findings are gathered against the defaults. The signing provider is built
 * from the `--module` paths and the configured modules, and its tokens are probed in the same
 * pass.
 */
#include "cli/commands.hpp"
#include "cli/doctor_report.hpp"
#include "cli/provider_factory.hpp"
#include "cli/report_output.hpp"
#include "cli/shown.hpp"
#include "core/config/agent_config.hpp"
#include "core/pkcs11/probe.hpp"
#include "core/platform/console.hpp"
#include "core/platform/env.hpp"
#include "core/platform/fs.hpp"
#include "core/protocol/trusted_origins.hpp"
#include "core/tavrik_client/server_client.hpp"

namespace tavrik_sign {

namespace {

namespace config = tavrik_sign_core::config;
namespace pkcs11 = tavrik_sign_core::pkcs11;
namespace platform = tavrik_sign_core::platform;

// A configuration that does not load is a finding like any other: the user is
// warned and the rest of the report describes the defaults.
config::AgentConfig configuration_or_defaults() {
    auto loaded = config::load_agent_config();
    if (loaded)
        return std::move(*loaded);
    // The error may frame a line of the file, which is shown, never obeyed.
    platform::write_stderr("aviso: " +
                           shown(tavrik_sign_core::fmt_agent_error(loaded.error()),
                                 tavrik_sign_core::log::LineEnds::Keep) +
                           "\n");
    // Reached only after the warning is written, so the caller always gets a configuration to
    // report on.
    return config::AgentConfig{};
}

DoctorFindings gather(const std::vector<std::filesystem::path>& modules) {
    DoctorFindings findings;
    findings.config_path = config::agent_config_path();
    // True only when a configuration directory is known and the path is a regular file; it does
    // not say the file loaded, since `config` below may still be the defaults.
    findings.config_exists = findings.config_path &&
                             platform::file_kind(*findings.config_path) == platform::FileKind::File;
    findings.config = configuration_or_defaults();
    findings.known_drivers = pkcs11::platform_known_drivers();
    // Discovery sees only the configured modules and the platform's known drivers, never the
    // `--module` paths; the text report uses it only to count hits per driver.
    findings.discovered =
        pkcs11::discover_modules(findings.config.pkcs11_modules, findings.known_drivers);

    // The found and missing modules reported are the provider's, so they reflect both the
    // `--module` paths and the configured ones.
    auto provider = make_signing_provider(modules, findings.config.pkcs11_modules);
    findings.modules_found = provider->found();
    findings.modules_missing = provider->missing();
    findings.module_args = modules.size();
    findings.tokens = pkcs11::probe_tokens(*provider);

    findings.trusted_origins =
        tavrik_sign_core::protocol::build_trusted_origins(findings.config, false).origins;
    findings.softhsm2_conf = platform::env_text("SOFTHSM2_CONF");
    findings.agent_version = std::string(tavrik_sign_core::tavrik_client::kAgentVersion);
    findings.user_agent = tavrik_sign_core::tavrik_client::user_agent();
    return findings;
}

}  // namespace

CommandResult run_doctor(std::vector<std::filesystem::path> modules, bool json) {
    constexpr std::string_view kFailure =
        "não foi possível escrever o relatório de diagnóstico na saída padrão";
    DoctorFindings findings = gather(modules);
    // Text is built whole and written in one call; JSON streams into `ReportOutput`, whose
    // `finish` yields the result. Both receive `kFailure` as their failure message.
    if (!json)
        return write_report(format_doctor_text(findings), kFailure);
    ReportOutput report(kFailure);
    write_doctor_json(report, findings);
    return report.finish();
}

}  // namespace tavrik_sign
