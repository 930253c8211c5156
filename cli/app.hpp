#pragma once

namespace tavrik_sign {

// The program: parses the command line, installs the logger, runs one command
// and returns the process's exit status.
int run_program(int argc, char** argv);

}  // namespace tavrik_sign
