#pragma once

#include <string>
#include <vector>

#include "cli/general_error.hpp"

namespace tavrik_sign {

// Reads the command line, installs the logger and runs the chosen command.
// Help, version and usage errors end the process in the parser, with the
// parser's text and status 0 or 2; this does not return then, unless help or
// version could not be written, which is its error.
CommandResult cli_main(const std::vector<std::string>& args);

// The program: runs `cli_main` and turns its result into the exit status,
// writing the top-level error report for a failure.
int run_program(int argc, char** argv);

}  // namespace tavrik_sign
