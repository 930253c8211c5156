#pragma once

// The command line of `tavrik-sign`: its grammar, as a description handed to
// the parser, and the records the parse result is read into.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace tavrik_sign {

inline constexpr std::string_view kCommandName = "tavrik-sign";

// The argument shared by every subcommand: the PKCS#11 modules to use instead
// of the discovered ones, in command-line order.
struct ModuleArgs {
    std::vector<std::filesystem::path> modules;
};

struct Doctor {
    ModuleArgs module_args;
    bool json = false;
};

struct List {
    ModuleArgs module_args;
    bool json = false;
};

struct Sign {
    std::string request_url;
    ModuleArgs module_args;
    std::optional<std::string> cert;
    std::string pin_env = "TAVRIK_PIN";
    bool pin_stdin = false;
    bool dev = false;
    bool yes = false;
    bool json = false;
};

struct Cli {
    std::uint8_t verbose = 0;
    std::variant<Doctor, List, Sign> command;
};

// The complete description of the command: top level, the global `-v`, the
// subcommands and their arguments.
std::unique_ptr<CLI::App> cli_command();
// Adds `doctor`, `list` and `sign`, in that order, with their arguments.
void augment_subcommands(CLI::App& command);
// Adds `-m`/`--module` to one subcommand.
void module_args_augment(CLI::App& subcommand);
// Every value of `--module` of a parsed subcommand, in the order given.
ModuleArgs module_args_from_matches(const CLI::App& subcommand);

// Reads a parse result into `Cli`. The error is the parser's message for a
// value or subcommand that the result lacks.
std::expected<Cli, std::string> cli_from_matches(const CLI::App& matches);

// A parse that ends the process instead of running a command: help, version or
// a usage error. The text goes to the stream its status implies (standard
// output for 0, standard error otherwise).
struct ParserExit {
    int status = 0;
    std::string text;
    // For help and version: the error's message when standard output refuses the text.
    std::string_view write_failure;
};

// Parses the process arguments (`args[0]` is the path the program was started
// by) against `cli_command`.
std::expected<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args);

}  // namespace tavrik_sign
