/*
 * Renders `DoctorFindings` in two forms. The text form is built line by line in Portuguese, and
 * every text that comes from the machine, the configuration or a token passes through `shown`. The
 * JSON form streams through `JsonWriter`, with each object's keys written by hand in ascending
 * byte order, so a new key must be placed in its sorted position. A token report is a variant, and
 * the visitors `TokenLine` and `TokenJson` give one line or one object for each alternative.
 */
#include "cli/doctor_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "cli/json_writer.hpp"

#include "cli/shown.hpp"
#include "core/pkcs11/module.hpp"

namespace tavrik_sign {

namespace {

namespace pkcs11 = tavrik_sign_core::pkcs11;
using pkcs11::display_path;
using pkcs11::TokenReport;

// Paths go through `display_path` first, then `shown`, so a path's controls are escaped like any
// other text.
std::string shown_path(const std::filesystem::path& path) {
    return shown(display_path(path));
}

// The separator goes only between parts: {"a", "b"} with ", " gives "a, b", and an empty span
// gives an empty string.
std::string join(std::span<const std::string> parts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            joined += separator;
        joined += parts[i];
    }
    return joined;
}

// Counts discovered entries whose name equals the driver's name exactly; `count_if` yields a
// signed difference, hence the cast.
std::size_t discovered_count(const DoctorFindings& findings, std::string_view driver_name) {
    return static_cast<std::size_t>(
        std::count_if(findings.discovered.begin(), findings.discovered.end(),
                      [&](const pkcs11::ModuleEntry& entry) { return entry.name == driver_name; }));
}

// Three cases: no configuration directory, a file present (per `config_exists`), or no file so the
// defaults are in use.
std::string configuration_line(const DoctorFindings& findings) {
    if (!findings.config_path)
        return "Configuração: diretório de configuração indisponível\n";
    std::string path = shown_path(*findings.config_path);
    if (findings.config_exists)
        return fmt::format("Configuração: {} (carregada)\n", path);
    return fmt::format("Configuração: {} (não existe; padrões em uso)\n", path);
}

// Name and vendor are padded in code points to 28 and 40, so columns stay aligned for accented
// names; a longer name pushes the rest of its line right.
std::string driver_line(const DoctorFindings& findings, const pkcs11::KnownDriver& driver) {
    std::size_t found = discovered_count(findings, driver.name);
    std::string status = found > 0 ? fmt::format("encontrado ({})", found) : "ausente";
    return fmt::format("  {} {} {}\n", pad_right(driver.name, 28), pad_right(driver.vendor, 40),
                       status);
}

// Starts with a blank line, then gives one line per missing path with the source that named it,
// then the advice.
std::string missing_block(const DoctorFindings& findings) {
    std::string block = "\nPROBLEMA — caminhos configurados que não foram encontrados:\n";
    for (const pkcs11::MissingModule& missing : findings.modules_missing)
        block += fmt::format("  {} ({})\n", shown_path(missing.path), missing.source);
    block +=
        "  Confira o caminho: o arquivo precisa existir e ser a biblioteca PKCS#11 do "
        "fabricante.\n";
    return block;
}

// One report line per token: its details for a present token, the module path and error text for a
// failed probe.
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

// With no module loaded, only the install hint is shown. With modules but no tokens, the
// placeholder line is shown and the loop adds nothing.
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

// Paths here skip `shown`: the JSON writer escapes controls itself.
void write_path_texts(JsonWriter& json, std::span<const std::filesystem::path> paths) {
    json.begin_array();
    for (const auto& path : paths) json.string(display_path(path));
    json.end_array();
}

void write_texts(JsonWriter& json, std::span<const std::string> texts) {
    json.begin_array();
    for (const auto& text : texts) json.string(text);
    json.end_array();
}

// Every object below gives its keys in ascending byte order.

void write_config(JsonWriter& json, const tavrik_sign_core::config::AgentConfig& config) {
    // Byte order puts "allow_insecure_localhost" before "allowed_origins" because '_' (0x5F) sorts
    // below 'e' (0x65).
    json.begin_object();
    json.key("allow_insecure_localhost").boolean(config.allow_insecure_localhost);
    // `key` returns the writer, so the array written next becomes that key's value.
    write_texts(json.key("allowed_origins"), config.allowed_origins);
    write_path_texts(json.key("pkcs11_modules"), config.pkcs11_modules);
    json.end_object();
}

void write_known_driver(JsonWriter& json, const pkcs11::KnownDriver& driver) {
    json.begin_object();
    json.key("name").string(driver.name);
    json.key("paths").begin_array();
    for (std::string_view path : driver.paths) json.string(path);
    json.end_array();
    json.key("vendor").string(driver.vendor);
    json.end_object();
}

// Holds a reference to the writer so `std::visit` can write either alternative into the same
// document.
struct TokenJson {
    JsonWriter& json;

    void operator()(const TokenReport::Present& token) const {
        json.begin_object();
        json.key("certificates").number(token.certificates);
        json.key("label").string(token.label);
        json.key("login_required").boolean(token.login_required);
        json.key("manufacturer").string(token.manufacturer);
        json.key("model").string(token.model);
        json.key("module").string(display_path(token.module));
        json.key("module_name").string(token.module_name);
        json.key("serial").string(token.serial);
        json.key("slot_id").number(token.slot_id);
        json.key("user_pin_count_low").boolean(token.user_pin_count_low);
        json.key("user_pin_final_try").boolean(token.user_pin_final_try);
        json.key("user_pin_locked").boolean(token.user_pin_locked);
        json.end_object();
    }
    void operator()(const TokenReport::ProbeFailed& failed) const {
        json.begin_object();
        // A failed probe is written as the error's code, its message text and the module path.
        json.key("code").string(tavrik_sign_core::agent_error_code(failed.error));
        json.key("error").string(tavrik_sign_core::fmt_agent_error(failed.error));
        json.key("module").string(display_path(failed.module));
        json.end_object();
    }
};

}  // namespace

// Counts the bytes that are not continuation bytes as characters. "São" is 4 bytes and 3
// characters, so a width of 5 appends 2 spaces.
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

// A locked PIN is reported on its own; the final try takes precedence over a low count. Locked
// plus final try gives " — PIN BLOQUEADO, última tentativa de PIN".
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

// Order: version, user agent, blank line, configuration, origins, optional SOFTHSM2_CONF, known
// drivers, optional `--module` count, optional missing block, blank line, tokens.
std::string format_doctor_text(const DoctorFindings& findings) {
    std::string text = fmt::format("Tavrik Signing Agent {}\n", findings.agent_version);
    text += findings.user_agent + "\n";
    text += "\n";
    text += configuration_line(findings);
    // The origins are joined before `shown`, so escaping covers the whole list; no origins leaves
    // nothing after the colon.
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

// Top-level keys follow byte order under their JSON names, which can differ from the field names
// (`known_modules` holds `known_drivers`); `config_path` is written as null when no configuration
// directory is known.
void write_doctor_json(TextOutput& out, const DoctorFindings& findings) {
    JsonWriter json(out);
    json.begin_object();
    json.key("agent_version").string(findings.agent_version);
    write_config(json.key("config"), findings.config);
    json.key("config_exists").boolean(findings.config_exists);
    if (findings.config_path)
        json.key("config_path").string(display_path(*findings.config_path));
    else
        json.key("config_path").null();
    json.key("known_modules").begin_array();
    for (const auto& driver : findings.known_drivers) write_known_driver(json, driver);
    json.end_array();
    write_texts(json.key("known_origins"), findings.trusted_origins);
    json.key("modules_found").begin_array();
    for (const auto& entry : findings.modules_found) {
        json.begin_object();
        json.key("name").string(entry.name);
        json.key("path").string(display_path(entry.path));
        json.key("test_only").boolean(entry.test_only);
        json.end_object();
    }
    json.end_array();
    json.key("modules_missing").begin_array();
    for (const auto& entry : findings.modules_missing) {
        json.begin_object();
        json.key("path").string(display_path(entry.path));
        json.key("source").string(entry.source);
        json.end_object();
    }
    json.end_array();
    // Null when SOFTHSM2_CONF was not set or not valid Unicode.
    json.key("softhsm2_conf").string_or_null(findings.softhsm2_conf);
    json.key("tokens").begin_array();
    for (const auto& report : findings.tokens) std::visit(TokenJson{json}, report.form);
    json.end_array();
    json.key("user_agent").string(findings.user_agent);
    json.end_object();
    // Ends with the document's final line feed.
    json.end_document();
}

// Same writer as the streamed form, aimed at a `StringOutput` whose collected text is handed over.
std::expected<std::string, GeneralError> format_doctor_json(const DoctorFindings& findings) {
    StringOutput out;
    write_doctor_json(out, findings);
    return std::move(out).take();
}

}  // namespace tavrik_sign
