#pragma once

// Runs a program with its standard streams on a pseudo-terminal of its own,
// as when a user types into a console, and types an answer once the program
// has asked for it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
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

// An interactive shell leading the session of a pseudo-terminal of its own,
// as in a console window: the test types command lines and keys as a user
// does, and the shell runs them as jobs with job control, in the foreground
// or the background, stopped and continued.
class ShellOnTerminal {
  public:
    // What the shell shows when it waits for a command line.
    static constexpr std::string_view kPrompt = "tavrik-shell$ ";

    // The shell (bash, without its start-up files, line editing or
    // history) gets the caller's environment with these changes. Throws
    // std::system_error when it cannot be started.
    explicit ShellOnTerminal(const EnvChanges& env_changes);
    // Kills the shell and whatever still runs in its session.
    ~ShellOnTerminal();
    ShellOnTerminal(const ShellOnTerminal&) = delete;
    ShellOnTerminal& operator=(const ShellOnTerminal&) = delete;

    // Keystrokes, as typed: "\n" for Enter, "\x1a" for Ctrl+Z.
    void type(std::string_view keys) const;
    // Reads the screen until `text` shows past whatever an earlier wait
    // found; false when it has not within `wait`.
    bool wait_for(std::string_view text, std::chrono::milliseconds wait = std::chrono::seconds(20));
    bool wait_for_prompt() { return wait_for(kPrompt); }
    // Types `line` and Enter and waits for the next prompt: what the screen
    // showed from where the last wait ended up to that prompt, or nothing
    // when none came.
    std::string run(std::string_view line);

    // Everything the terminal has shown so far, typed echo included.
    const std::string& screen() const { return screen_; }
    int master() const;
    // The job that the terminal's foreground belongs to once it is not the
    // shell's own (as a job's process group is its process), waited for a
    // bounded time; -1 when the shell kept the foreground.
    pid_t foreground_job() const;

  private:
    struct Session;
    std::unique_ptr<Session> session_;
    std::string screen_;
    std::size_t seen_ = 0;
};

// The words as one command line of the shell, each quoted as it is.
std::string shell_command_line(const std::vector<std::string>& words);

}  // namespace tavrik_test
