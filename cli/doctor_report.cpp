#include "cli/doctor_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <variant>

#include "core/log/log.hpp"
#include "core/pkcs11/module.hpp"

namespace tavrik_sign {

namespace {

namespace pkcs11 = tavrik_sign_core::pkcs11;
using pkcs11::display_path;
using pkcs11::TokenReport;
// std::map keys: every object comes out in ascending byte order of its keys.
using Json = nlohmann::json;

// A text from the machine, the configuration or a token, kept on its line.
std::string shown(std::string_view text) {
    return tavrik_sign_core::log::shown_text(text, tavrik_sign_core::log::LineEnds::Escape);
}

std::string shown_path(const std::filesystem::path& path) {
    return shown(display_path(path));
}

std::string join(std::span<const std::string> parts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            joined += separator;
        joined += parts[i];
    }
    return joined;
}

std::size_t discovered_count(const DoctorFindings& findings, std::string_view driver_name) {
    return static_cast<std::size_t>(
        std::count_if(findings.discovered.begin(), findings.discovered.end(),
                      [&](const pkcs11::ModuleEntry& entry) { return entry.name == driver_name; }));
}

std::string configuration_line(const DoctorFindings& findings) {
    if (!findings.config_path)
        return "Configuração: diretório de configuração indisponível\n";
    std::string path = shown_path(*findings.config_path);
    if (findings.config_exists)
        return fmt::format("Configuração: {} (carregada)\n", path);
    return fmt::format("Configuração: {} (não existe; padrões em uso)\n", path);
}

std::string driver_line(const DoctorFindings& findings, const pkcs11::KnownDriver& driver) {
    std::size_t found = discovered_count(findings, driver.name);
    std::string status = found > 0 ? fmt::format("encontrado ({})", found) : "ausente";
    return fmt::format("  {} {} {}\n", pad_right(driver.name, 28), pad_right(driver.vendor, 40),
                       status);
}

std::string missing_block(const DoctorFindings& findings) {
    std::string block = "\nPROBLEMA — caminhos configurados que não foram encontrados:\n";
    for (const pkcs11::MissingModule& missing : findings.modules_missing)
        block += fmt::format("  {} ({})\n", shown_path(missing.path), missing.source);
    block +=
        "  Confira o caminho: o arquivo precisa existir e ser a biblioteca PKCS#11 do "
        "fabricante.\n";
    return block;
}

struct TokenLine {
    std::string operator()(const TokenReport::Present& token) const {
        return fmt::format("  [{}] {} — {} {} (série {}) — {} certificado(s){}\n",
                           shown(token.module_name), shown(token.label), shown(token.manufacturer),
                           shown(token.model), shown(token.serial), token.certificates,
                           pin_state_suffix(token));
    }
    std::string operator()(const TokenReport::ProbeFailed& failed) const {
        return fmt::format("  [{}] erro: {}\n", shown_path(failed.module),
                           shown(tavrik_sign_core::fmt_agent_error(failed.error)));
    }
};

std::string tokens_block(const DoctorFindings& findings) {
    if (findings.modules_found.empty()) {
        return "Nenhum driver PKCS#11 carregado. Instale o driver do seu token ou declare o "
               "caminho em agent.toml.\n";
    }
    std::string block = "Tokens conectados:\n";
    if (findings.tokens.empty())
        block += "  (nenhum token presente nos módulos carregados)\n";
    for (const TokenReport& report : findings.tokens) block += std::visit(TokenLine{}, report.form);
    return block;
}

Json path_texts(std::span<const std::filesystem::path> paths) {
    Json texts = Json::array();
    for (const auto& path : paths) texts.push_back(display_path(path));
    return texts;
}

Json config_json(const tavrik_sign_core::config::AgentConfig& config) {
    return Json{
        {"allow_insecure_localhost", config.allow_insecure_localhost},
        {"allowed_origins", config.allowed_origins},
        {"pkcs11_modules", path_texts(config.pkcs11_modules)},
    };
}

Json known_driver_json(const pkcs11::KnownDriver& driver) {
    Json paths = Json::array();
    for (std::string_view path : driver.paths) paths.push_back(std::string(path));
    return Json{{"name", std::string(driver.name)},
                {"paths", std::move(paths)},
                {"vendor", std::string(driver.vendor)}};
}

struct TokenJson {
    Json operator()(const TokenReport::Present& token) const {
        return Json{
            {"certificates", token.certificates},
            {"label", token.label},
            {"login_required", token.login_required},
            {"manufacturer", token.manufacturer},
            {"model", token.model},
            {"module", display_path(token.module)},
            {"module_name", token.module_name},
            {"serial", token.serial},
            {"slot_id", token.slot_id},
            {"user_pin_count_low", token.user_pin_count_low},
            {"user_pin_final_try", token.user_pin_final_try},
            {"user_pin_locked", token.user_pin_locked},
        };
    }
    Json operator()(const TokenReport::ProbeFailed& failed) const {
        return Json{
            {"code", std::string(tavrik_sign_core::agent_error_code(failed.error))},
            {"error", tavrik_sign_core::fmt_agent_error(failed.error)},
            {"module", display_path(failed.module)},
        };
    }
};

Json doctor_json(const DoctorFindings& findings) {
    Json known_modules = Json::array();
    for (const auto& driver : findings.known_drivers)
        known_modules.push_back(known_driver_json(driver));
    Json found = Json::array();
    for (const auto& entry : findings.modules_found) {
        found.push_back(Json{{"name", entry.name},
                             {"path", display_path(entry.path)},
                             {"test_only", entry.test_only}});
    }
    Json missing = Json::array();
    for (const auto& entry : findings.modules_missing)
        missing.push_back(
            Json{{"path", display_path(entry.path)}, {"source", std::string(entry.source)}});
    Json tokens = Json::array();
    for (const auto& report : findings.tokens)
        tokens.push_back(std::visit(TokenJson{}, report.form));

    return Json{
        {"agent_version", findings.agent_version},
        {"config", config_json(findings.config)},
        {"config_exists", findings.config_exists},
        {"config_path",
         findings.config_path ? Json(display_path(*findings.config_path)) : Json(nullptr)},
        {"known_modules", std::move(known_modules)},
        {"known_origins", findings.trusted_origins},
        {"modules_found", std::move(found)},
        {"modules_missing", std::move(missing)},
        {"softhsm2_conf", findings.softhsm2_conf ? Json(*findings.softhsm2_conf) : Json(nullptr)},
        {"tokens", std::move(tokens)},
        {"user_agent", findings.user_agent},
    };
}

}  // namespace

std::string pad_right(std::string_view text, std::size_t width) {
    // Every code point has exactly one lead byte, which is never 10xxxxxx.
    auto characters = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    std::string padded(text);
    if (characters < width)
        padded.append(width - characters, ' ');
    return padded;
}

std::string pin_state_suffix(const TokenReport::Present& token) {
    std::vector<std::string> states;
    if (token.user_pin_locked)
        states.emplace_back("PIN BLOQUEADO");
    if (token.user_pin_final_try)
        states.emplace_back("última tentativa de PIN");
    else if (token.user_pin_count_low)
        states.emplace_back("poucas tentativas de PIN");
    if (states.empty())
        return {};
    return " — " + join(states, ", ");
}

std::string format_doctor_text(const DoctorFindings& findings) {
    std::string text = fmt::format("Tavrik Signing Agent {}\n", findings.agent_version);
    text += findings.user_agent + "\n";
    text += "\n";
    text += configuration_line(findings);
    text += fmt::format("Origens confiáveis: {}\n", shown(join(findings.trusted_origins, ", ")));
    if (findings.softhsm2_conf)
        text += fmt::format("SOFTHSM2_CONF: {}\n", shown(*findings.softhsm2_conf));
    text += "\n";
    text += "Drivers PKCS#11 conhecidos neste sistema:\n";
    for (const auto& driver : findings.known_drivers) text += driver_line(findings, driver);
    if (findings.module_args > 0)
        text += fmt::format("Módulos informados por --module: {}\n", findings.module_args);
    if (!findings.modules_missing.empty())
        text += missing_block(findings);
    text += "\n";
    text += tokens_block(findings);
    return text;
}

std::expected<std::string, GeneralError> format_doctor_json(const DoctorFindings& findings) {
    try {
        return doctor_json(findings).dump(2) + "\n";
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(GeneralError::from_exception(error));
    }
}

}  // namespace tavrik_sign
