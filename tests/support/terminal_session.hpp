#pragma once

// Runs a program with its standard streams on a pseudo-terminal of its own,
// as when a user types into a console, and types an answer once the program
// has asked for it.

#include <sys/types.h>

#include <functional>
#include <optional>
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
    // What the terminal's next reader (a shell) got once the program had
    // ended: the line it still held, completed by a line feed typed then.
    std::string left_for_next_reader;
};

// The program while it runs, and the terminal's side that a user types on.
struct TerminalProgram {
    pid_t pid;
    int master;
};
using Reaction = std::function<void(const TerminalProgram& program)>;

// `react` is called once `prompt` has appeared on the screen. The program
// runs as a shell runs a job: in the foreground process group of the
// terminal's session, so that it can be stopped and continued; as `user`
// when given (the caller must be allowed to switch to it).
TerminalRun react_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                              std::string_view prompt, const Reaction& react,
                              std::optional<uid_t> user = std::nullopt);

// `answer` is typed (as keystrokes, followed by nothing) once `prompt` has
// appeared on the screen.
TerminalRun run_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                            std::string_view prompt, std::string_view answer);

// `signal` is sent to the program once `prompt` has appeared.
TerminalRun signal_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                               std::string_view prompt, int signal);

}  // namespace tavrik_test
