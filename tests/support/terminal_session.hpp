#pragma once

// Runs a program with its standard streams on a pseudo-terminal of its own,
// as when a user types into a console, and types an answer once the program
// has asked for it.

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.hpp"

namespace tavrik_test {

struct TerminalRun {
    // -1 when the program ended by a signal.
    int exit_status = -1;
    // The signal that ended the program, 0 when it exited.
    int signal = 0;
    bool timed_out = false;
    // Everything the terminal showed: standard output and standard error
    // together, with the terminal's echo of what was typed.
    std::string screen;
    // The terminal echoed typed characters again once the program had ended.
    bool echo_on_after = false;
};

// `answer` is typed (as keystrokes, followed by nothing) once `prompt` has
// appeared on the screen.
TerminalRun run_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                            std::string_view prompt, std::string_view answer);

// `signal` is sent to the program once `prompt` has appeared.
TerminalRun signal_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                               std::string_view prompt, int signal);

}  // namespace tavrik_test
