#pragma once

// What `doctor` finds on the machine, gathered before anything is printed,
// and its two forms: the Portuguese text report and the JSON document.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/general_error.hpp"
#include "cli/text_output.hpp"
#include "core/config/agent_config.hpp"
#include "core/pkcs11/discovery.hpp"
#include "core/pkcs11/probe.hpp"

namespace tavrik_sign {

struct DoctorFindings {
    std::optional<std::filesystem::path> config_path;
    // The path names an existing file that is not a folder, whether or not it loaded.
    bool config_exists = false;
    // The configuration in use: the defaults when loading failed.
    tavrik_sign_core::config::AgentConfig config;
    // What discovery finds on the machine; only counted per known driver.
    std::vector<tavrik_sign_core::pkcs11::ModuleEntry> discovered;
    // The provider's modules to try and its missing configured paths.
    std::vector<tavrik_sign_core::pkcs11::ModuleEntry> modules_found;
    std::vector<tavrik_sign_core::pkcs11::MissingModule> modules_missing;
    // How many `--module` paths were given.
    std::size_t module_args = 0;
    std::vector<tavrik_sign_core::pkcs11::TokenReport> tokens;
    std::vector<std::string> trusted_origins;
    // SOFTHSM2_CONF, when set and valid Unicode.
    std::optional<std::string> softhsm2_conf;
    std::span<const tavrik_sign_core::pkcs11::KnownDriver> known_drivers;
    std::string agent_version;
    std::string user_agent;
};

// The text report, line by line, each line ending in a line feed. Texts of
// the machine, the configuration and the tokens are shown on their line,
// their controls escaped.
std::string format_doctor_text(const DoctorFindings& findings);

// The JSON report with every object's keys in ascending byte order, pretty
// printed, with its final line feed. Paths that are not valid Unicode are
// written with replacement characters, as the text report shows them, so
// every finding can be written.
void write_doctor_json(TextOutput& out, const DoctorFindings& findings);
// The same report as one text; it never fails.
std::expected<std::string, GeneralError> format_doctor_json(const DoctorFindings& findings);

// " — PIN BLOQUEADO, última tentativa de PIN" and the like; empty when the
// token reports none of the PIN-state flags.
std::string pin_state_suffix(const tavrik_sign_core::pkcs11::TokenReport::Present& token);

// `text` followed by spaces up to `width` characters (code points, not
// bytes); a longer text is left whole.
std::string pad_right(std::string_view text, std::size_t width);

}  // namespace tavrik_sign
