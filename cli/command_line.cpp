/*
 * Builds the CLI11 description of the command line: a top-level version and verbose flag, the
 * doctor, list and sign subcommands, and a help subcommand. It parses the words and converts what
 * was parsed into a Cli value. Parsing runs in three steps in order: a check for flags written
 * with a value, the CLI11 parse, and cli_from_matches, which reads each option back by name. Help,
 * version and usage errors never escape as exceptions; they return as a ParserExit with status 0
 * or 2 and the text to write. Whenever help or usage must be rendered, a new description comes
 * from named_command.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "cli/command_line_faults.hpp"
#include "cli/shown.hpp"
#include "core/tavrik_client/version.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign {

namespace {

// The name under which the help subcommand is registered, found after parsing, and refused as the
// target of help itself.
constexpr std::string_view kHelpCommand = "help";

// These messages travel with the help and version texts and are the error reported when writing
// those texts fails.
constexpr std::string_view kHelpFailure = "não foi possível escrever a ajuda na saída padrão";
constexpr std::string_view kVersionFailure = "não foi possível escrever a versão na saída padrão";

// Option lookup names; the messages of a failed read name the argument ids.
constexpr const char* kVerboseOption = "--verbose";
// Lookup uses the long name of "-m,--module"; CLI11 finds an option by any name it was declared
// with.
constexpr const char* kModulesOption = "--module";
constexpr const char* kJsonOption = "--json";
constexpr const char* kRequestUrlOption = "--request-url";
constexpr const char* kCertOption = "--cert";
constexpr const char* kPinEnvOption = "--pin-env";
constexpr const char* kPinStdinOption = "--pin-stdin";
constexpr const char* kDevOption = "--dev";
// The flag is declared as "-y,--yes" in add_sign; this lookup name must keep matching its long
// form.
constexpr const char* kYesOption = "--yes";

// Options of Unicode text refuse arguments that are not valid UTF-8.
const CLI::Validator& unicode_text() {
    // Built once on first use and shared by every option that checks UTF-8; the empty second
    // argument gives it no description in help.
    static const CLI::Validator validator(
        [](std::string& value) -> std::string {
            // CLI11 treats an empty return as acceptance and any other text as the error to
            // report.
            if (tavrik_sign_core::util::is_valid_utf8(value))
                return {};
            return "invalid UTF-8 was detected in one or more arguments";
        },
        "");
    return validator;
}

// Every flag and single-valued option may be given once per command.
CLI::Option* once(CLI::Option* option) {
    // With the Throw policy a second occurrence is a parse error, so the last value never silently
    // replaces an earlier one.
    return option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

CLI::Option* add_json_flag(CLI::App& subcommand, std::string help) {
    return once(subcommand.add_flag(kJsonOption)->description(std::move(help)));
}

CLI::Option* add_text_option(CLI::App& subcommand, const char* name, const char* value_name,
                             std::string help) {
    // expected(1) takes exactly one value per occurrence, and the UTF-8 check runs on that value.
    return once(subcommand.add_option(name)
                    ->description(std::move(help))
                    ->type_name(value_name)
                    ->expected(1)
                    ->check(unicode_text()));
}

// The global `-v` is declared on the top level and again on each subcommand,
// so that it counts before and after the subcommand name while every other
// top-level option (`--version`) stays before it.
void add_verbose_flag(CLI::App& app) {
    // Not wrapped in once, so repeats add up: -vv counts 2.
    app.add_flag("-v,--verbose")->description("Mais detalhes no log (repita para debug)");
}

// Every subcommand carries `-v` and the modules; `sign` adds its own options.
CLI::App& add_subcommand(CLI::App& command, const char* name, const char* about) {
    auto* subcommand = command.add_subcommand(name, about);
    add_verbose_flag(*subcommand);
    return *subcommand;
}

// `doctor` and `list`: the modules, then a `--json` without help text.
void add_report_command(CLI::App& command, const char* name, const char* about) {
    auto& subcommand = add_subcommand(command, name, about);
    module_args_augment(subcommand);
    // The empty help text leaves --json without a description in the help of doctor and list.
    add_json_flag(subcommand, "");
}

void add_sign(CLI::App& command) {
    auto& sign =
        add_subcommand(command, "sign", "Executa uma operação de assinatura sem interface gráfica");
    // required() makes a missing --request-url a RequiredError from the parser, not something
    // text_value finds.
    add_text_option(sign, kRequestUrlOption, "URL",
                    "URL `tavrik-sign://sign?origin=…&request=…` recebido do navegador (ou do "
                    "mock)")
        ->required();
    module_args_augment(sign);
    add_text_option(sign, kCertOption, "ID|NOME|CPF",
                    "Certificado: prefixo do fingerprint SHA-256, CPF/CNPJ ou trecho do nome. "
                    "Opcional se houver só um");
    add_text_option(sign, kPinEnvOption, "VAR",
                    "Variável de ambiente com o PIN (padrão: TAVRIK_PIN)")
        ->default_str("TAVRIK_PIN");
    once(sign.add_flag(kPinStdinOption)
             ->description("Ler o PIN da entrada padrão (uma linha) em vez da variável"));
    once(sign.add_flag(kDevOption)
             ->description("Aceitar `http://localhost` como origem (mock e desenvolvimento)"));
    once(sign.add_flag("-y,--yes")
             ->description(
                 "Prosseguir mesmo com origem desconhecida (sem interface não há como confirmar)"));
    add_json_flag(sign, "Imprimir o resultado em JSON");
}

// The parser's usual `help` subcommand: `help` alone shows the top-level
// help, `help <subcommand>` that subcommand's.
void add_help_command(CLI::App& command) {
    auto* help = command.add_subcommand(std::string(kHelpCommand),
                                        "Print this message or the help of the given subcommand");
    // A positional that may be left out; help_command_result reads it by this name.
    help->add_option("SUBCOMMAND", "The subcommand whose help to print");
}

std::string required_argument_missing(std::string_view id) {
    return fmt::format("the following required argument was not provided: {}", id);
}

const CLI::Option* find_option(const CLI::App& app, const char* name) {
    return app.get_option_no_throw(name);
}

// count() is the number of times the option was given. An option not declared on this subcommand
// is reported as a missing required argument under `id`.
std::expected<std::size_t, std::string> occurrences(const CLI::App& app, const char* name,
                                                    std::string_view id) {
    const auto* option = find_option(app, name);
    if (option == nullptr)
        return std::unexpected(required_argument_missing(id));
    return option->count();
}

std::expected<bool, std::string> flag(const CLI::App& app, const char* name, std::string_view id) {
    auto count = occurrences(app, name, id);
    if (!count)
        return std::unexpected(count.error());
    // Any count above zero sets the flag.
    return *count > 0;
}

// The text of a single-valued option: its last value, else its default.
std::expected<std::string, std::string> text_value(const CLI::App& app, const char* name,
                                                   std::string_view id) {
    const auto* option = find_option(app, name);
    if (option == nullptr)
        return std::unexpected(required_argument_missing(id));
    if (!option->results().empty())
        return option->results().back();
    // An empty default counts as no default, so an option without default_str that was not given
    // fails as missing.
    if (!option->get_default_str().empty())
        return option->get_default_str();
    return std::unexpected(required_argument_missing(id));
}

std::optional<std::string> optional_text(const CLI::App& app, const char* name) {
    const auto* option = find_option(app, name);
    // Undeclared and not given look the same here: both give nullopt.
    if (option == nullptr || option->results().empty())
        return std::nullopt;
    return option->results().back();
}

// Shared by Doctor and List, which must both have module_args and json members.
template <class Command>
std::expected<Command, std::string> read_module_command(const CLI::App& subcommand) {
    Command command;
    command.module_args = module_args_from_matches(subcommand);
    auto json = flag(subcommand, kJsonOption, "json");
    if (!json)
        return std::unexpected(json.error());
    command.json = *json;
    return command;
}

std::expected<Sign, std::string> read_sign(const CLI::App& subcommand) {
    Sign sign;
    auto request_url = text_value(subcommand, kRequestUrlOption, "request_url");
    if (!request_url)
        return std::unexpected(request_url.error());
    sign.request_url = std::move(*request_url);
    sign.module_args = module_args_from_matches(subcommand);
    sign.cert = optional_text(subcommand, kCertOption);
    auto pin_env = text_value(subcommand, kPinEnvOption, "pin_env");
    if (!pin_env)
        return std::unexpected(pin_env.error());
    sign.pin_env = std::move(*pin_env);
    // Each flag's lookup name, its id for messages, and the Sign member it sets, so one loop reads
    // all four.
    struct SignFlag {
        const char* option;
        std::string_view id;
        bool Sign::*field;
    };
    const SignFlag flags[] = {{kPinStdinOption, "pin_stdin", &Sign::pin_stdin},
                              {kDevOption, "dev", &Sign::dev},
                              {kYesOption, "yes", &Sign::yes},
                              {kJsonOption, "json", &Sign::json}};
    // The first lookup that fails stops the read and returns its message.
    for (const auto& [name, id, field] : flags) {
        auto given = flag(subcommand, name, id);
        if (!given)
            return std::unexpected(given.error());
        sign.*field = *given;
    }
    return sign;
}

std::string program_name(const std::vector<std::string>& args) {
    // Without args, with an empty file name (a path ending in a slash), or with a name that is not
    // valid UTF-8, the default command name is used.
    if (args.empty())
        return std::string(kCommandName);
    std::string name = std::filesystem::path(args.front()).filename().string();
    if (name.empty() || !tavrik_sign_core::util::is_valid_utf8(name)) {
        return std::string(kCommandName);
    }
    return name;
}

std::unique_ptr<CLI::App> named_command(const std::vector<std::string>& args) {
    auto command = cli_command();
    // Help and usage then show the name the program was run as, for example "agent" for
    // "./bin/agent".
    command->name(program_name(args));
    return command;
}

// The parser's message, then the usage of `where`: the command or one of its
// subcommands. The message may quote the words typed, shown on its one line.
std::string usage_error_text(const CLI::App& command, const CLI::App& where,
                             std::string_view message) {
    std::string name = command.get_name();
    // For a subcommand the usage line names both parts, as in "agent sign".
    if (&where != &command)
        name += " " + where.get_name();
    return fmt::format("{}\n{}Run with --help for more information.\n", shown(message),
                       CLI::Formatter{}.make_usage(&where, name));
}

// The usage of the subcommand being parsed, else the command's.
std::string usage_error_text(const CLI::App& command, std::string_view message) {
    auto chosen = command.get_subcommands();
    // With require_subcommand(1) at most one subcommand is parsed; back() picks it, and with none
    // the top-level usage is shown.
    return usage_error_text(command, chosen.empty() ? command : *chosen.back(), message);
}

ParserExit usage_error(std::string text) {
    // Status 2 goes to standard error in end_in_parser, which does not use a write-failure
    // message, so none is set.
    return ParserExit{2, std::move(text), {}};
}

// `help` alone shows the top-level help, `help <subcommand>` that subcommand's.
// Both are rendered from a description that has parsed nothing, since a parsed
// command shows the help of its chosen subcommand, here `help` itself.
ParserExit help_command_result(const std::vector<std::string>& args, const CLI::App& parsed_help) {
    const auto* target = find_option(parsed_help, "SUBCOMMAND");
    auto command = named_command(args);
    // Without a SUBCOMMAND value, `help` prints the top-level help.
    if (target == nullptr || target->results().empty())
        return ParserExit{0, command->help(), kHelpFailure};
    const std::string& name = target->results().front();
    const auto* subcommand = find_subcommand(*command, name);
    // An unknown name and `help help` are both usage errors; "help foo" gives "unrecognized
    // subcommand 'foo'".
    if (subcommand == nullptr || name == kHelpCommand) {
        return usage_error(
            usage_error_text(*command, fmt::format("unrecognized subcommand '{}'", name)));
    }
    // Passing the program name makes the subcommand's usage read "agent sign" rather than just
    // "sign".
    return ParserExit{0, subcommand->help(command->get_name()), kHelpFailure};
}

std::uint8_t saturating_count(std::size_t count) {
    // The count is clamped to 255, so 300 repeats of -v give 255 instead of wrapping around to 44.
    return static_cast<std::uint8_t>(
        std::min<std::size_t>(count, std::numeric_limits<std::uint8_t>::max()));
}

}  // namespace

void module_args_augment(CLI::App& subcommand) {
    // Repeatable: each -m takes one path, and TakeAll keeps every path in the order given.
    subcommand
        .add_option(std::string("-m,") + kModulesOption,
                    "Biblioteca PKCS#11 a usar (repetível). Sem isso, usa as conhecidas + "
                    "agent.toml")
        ->type_name("CAMINHO")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void augment_subcommands(CLI::App& command) {
    add_report_command(command, "doctor", "Diagnóstico do ambiente: drivers, tokens, configuração");
    add_report_command(command, "list", "Lista os certificados com chave privada disponíveis");
    add_sign(command);
}

std::unique_ptr<CLI::App> cli_command() {
    auto command =
        std::make_unique<CLI::App>("Tavrik Signing Agent — assinatura com certificado A3 (PKCS#11)",
                                   std::string(kCommandName));
    command->set_version_flag(
        "-V,--version",
        fmt::format("{} {}", kCommandName, tavrik_sign_core::tavrik_client::kAgentVersion));
    add_verbose_flag(*command);
    // Exactly one subcommand is required; help is itself a subcommand, so `help` alone meets this.
    command->require_subcommand(1);
    augment_subcommands(*command);
    add_help_command(*command);
    return command;
}

ModuleArgs module_args_from_matches(const CLI::App& subcommand) {
    ModuleArgs args;
    // With no -m given, the list of modules is empty.
    if (const auto* option = find_option(subcommand, kModulesOption)) {
        for (const auto& value : option->results()) args.modules.emplace_back(value);
    }
    return args;
}

std::expected<Cli, std::string> cli_from_matches(const CLI::App& matches) {
    // This counts the top-level -v only; the subcommand's own -v is added below.
    auto verbose = occurrences(matches, kVerboseOption, "verbose");
    if (!verbose)
        return std::unexpected(verbose.error());
    auto chosen = matches.get_subcommands();
    if (chosen.empty())
        return std::unexpected("a subcommand is required but one was not provided");
    const CLI::App& subcommand = *chosen.front();
    std::size_t count = *verbose;
    // The two counts add up: "-v sign -vv" gives 3.
    if (const auto* own = find_option(subcommand, kVerboseOption))
        count += own->count();

    Cli cli;
    cli.verbose = saturating_count(count);
    const std::string& name = subcommand.get_name();
    if (name == "doctor") {
        auto doctor = read_module_command<Doctor>(subcommand);
        if (!doctor)
            return std::unexpected(doctor.error());
        cli.command = std::move(*doctor);
    } else if (name == "list") {
        auto list = read_module_command<List>(subcommand);
        if (!list)
            return std::unexpected(list.error());
        cli.command = std::move(*list);
    } else if (name == "sign") {
        auto sign = read_sign(subcommand);
        if (!sign)
            return std::unexpected(sign.error());
        cli.command = std::move(*sign);
    } else {
        // Help is handled before this is called, so only a name not covered above reaches here.
        return std::unexpected(fmt::format("the subcommand '{}' wasn't recognized", name));
    }
    return cli;
}

std::expected<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args) {
    auto command = named_command(args);
    // With no words after the program path, the full help is printed as a usage error with status
    // 2.
    if (args.size() <= 1)
        return std::unexpected(usage_error(command->help()));

    // "--yes=false" would pass for --yes: a flag written with a value is a
    // usage error before the parser reads anything.
    const std::span<const std::string> words(std::next(args.begin()), args.end());
    // The error is shown with the usage of the command or subcommand the flag belongs to.
    if (auto flag = find_flag_with_value(*command, words))
        return std::unexpected(
            usage_error(usage_error_text(*command, *flag->where, flag->message)));

    // The parser takes the arguments after the program path, last one first.
    std::vector<std::string> pending(args.rbegin(), std::prev(args.rend()));
    try {
        // CallForVersion and CallForHelp derive from CLI::ParseError, so their handlers must stay
        // ahead of the general one.
        command->parse(pending);
    } catch (const CLI::CallForVersion& version) {
        return std::unexpected(ParserExit{0, std::string(version.what()) + "\n", kVersionFailure});
    } catch (const CLI::CallForHelp&) {
        // After a partial parse, help() renders the chosen subcommand's help, so "sign --help"
        // shows the help of sign.
        return std::unexpected(ParserExit{0, command->help(), kHelpFailure});
    } catch (const CLI::ParseError& error) {
        // The parser checks what is required (a subcommand, --request-url)
        // before it looks for words it does not know; a mistyped word is the
        // fault to name, not what it left missing.
        const bool required = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr;
        const bool extras = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
        // Only these two errors go looking for unknown words; every other parse error is reported
        // with the parser's own message.
        if (required || extras) {
            if (auto unexpected = unexpected_words_message(*command))
                return std::unexpected(usage_error(usage_error_text(*command, *unexpected)));
        }
        return std::unexpected(usage_error(usage_error_text(*command, error.what())));
    }
    // Checked after a successful parse and before conversion, since cli_from_matches has no case
    // for help.
    if (const auto* help = find_subcommand(*command, kHelpCommand);
        help != nullptr && help->parsed()) {
        return std::unexpected(help_command_result(args, *help));
    }

    // The conversion reads options by name and can fail only when a name does not match a declared
    // option.
    auto cli = cli_from_matches(*command);
    if (!cli) {
        // The conversion's error is shown against a fresh description, as
        // the parser would show its own.
        return std::unexpected(usage_error(usage_error_text(*named_command(args), cli.error())));
    }
    return std::move(*cli);
}

}  // namespace tavrik_sign
