#include "cli/app.hpp"

#include <cstdlib>
#include <new>
#include <utility>
#include <variant>

#include "cli/command_line.hpp"
#include "cli/commands.hpp"
#include "cli/logging.hpp"
#include "cli/report_output.hpp"
#include "core/platform/console.hpp"
#include "core/runtime/runtime.hpp"

namespace tavrik_sign {

namespace {

namespace platform = tavrik_sign_core::platform;

// Ends the process with the parser's text and status. Only help or version
// that cannot be written comes back, as the error to report.
GeneralError end_in_parser(const ParserExit& exit) {
    if (exit.status != 0) {
        platform::write_stderr(exit.text);
        std::exit(exit.status);
    }
    auto written = write_report(exit.text, exit.write_failure);
    if (!written)
        return std::move(written.error());
    std::exit(0);
}

CommandResult dispatch(std::variant<Doctor, List, Sign> command) {
    if (auto* doctor = std::get_if<Doctor>(&command)) {
        return run_doctor(std::move(doctor->module_args.modules), doctor->json);
    }
    if (auto* list = std::get_if<List>(&command)) {
        return run_list_command(std::move(list->module_args.modules), list->json);
    }
    // The main thread runs the command inside the runtime; block_on shuts the
    // runtime down, waiting for its threads, before the result comes back.
    auto runtime = tavrik_sign_core::runtime::Runtime::create();
    if (!runtime)
        return std::unexpected(GeneralError::from_platform(std::move(runtime.error().text)));
    return (*runtime)->block_on(run_sign_command(std::get<Sign>(std::move(command))));
}

}  // namespace

CommandResult cli_main(const std::vector<std::string>& args) {
    auto parsed = parse_command_line(args);
    if (!parsed)
        return std::unexpected(end_in_parser(parsed.error()));
    Cli cli = std::move(*parsed);
    init_logging(cli.verbose);
    return dispatch(std::move(cli.command));
}

int run_program(int argc, char** argv) {
    // Running out of memory (a module's answers can ask for a lot) ends the
    // command like any other error; what it held is released on the way out.
    auto result = [&]() -> CommandResult {
        try {
            return cli_main(std::vector<std::string>(argv, argv + argc));
        } catch (const std::bad_alloc&) {
            return std::unexpected(GeneralError("memória insuficiente"));
        }
    }();
    if (result)
        return 0;
    platform::write_stderr(format_error_report(result.error()));
    return 1;
}

}  // namespace tavrik_sign
