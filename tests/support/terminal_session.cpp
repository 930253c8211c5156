#include "tests/support/terminal_session.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <system_error>

namespace tavrik_test {

namespace {

// The environment changes go through env(1), so the child gets them without
// this process's environment being touched.
std::vector<std::string> with_environment(const std::vector<std::string>& argv,
                                          const EnvChanges& env_changes) {
    // env takes its options (the removals) before the assignments.
    std::vector<std::string> command = {"/usr/bin/env"};
    for (const auto& [name, value] : env_changes) {
        if (!value)
            command.insert(command.end(), {"-u", name});
    }
    for (const auto& [name, value] : env_changes) {
        if (value)
            command.push_back(name + "=" + *value);
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

struct Terminal {
    int master = -1;
    int slave = -1;
    Terminal() {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "openpty");
    }
    ~Terminal() {
        ::close(master);
        ::close(slave);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
};

// Reads what is there within `wait`; false when nothing came.
bool read_some(int fd, std::string& screen, std::chrono::milliseconds wait) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, static_cast<int>(wait.count())) <= 0)
        return false;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    screen.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// What is done to the program once the prompt has appeared: told its
// process and the terminal's master side.
using Reaction = std::function<void(pid_t child, int master)>;

TerminalRun run_until_ended(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                            std::string_view prompt, const Reaction& react) {
    std::vector<std::string> command = with_environment(argv, env_changes);
    std::vector<char*> args;
    for (auto& arg : command) args.push_back(arg.data());
    args.push_back(nullptr);

    Terminal terminal;
    const pid_t child = ::fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
        // Only calls that are safe between fork and exec.
        ::setsid();
        ::ioctl(terminal.slave, TIOCSCTTY, 0);
        ::dup2(terminal.slave, STDIN_FILENO);
        ::dup2(terminal.slave, STDOUT_FILENO);
        ::dup2(terminal.slave, STDERR_FILENO);
        ::close(terminal.master);
        ::close(terminal.slave);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    TerminalRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool answered = false;
    int status = 0;
    for (;;) {
        read_some(terminal.master, run.screen, std::chrono::milliseconds(50));
        if (!answered && run.screen.find(prompt) != std::string::npos) {
            react(child, terminal.master);
            answered = true;
        }
        if (::waitpid(child, &status, WNOHANG) == child)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            run.timed_out = true;
            break;
        }
    }
    while (read_some(terminal.master, run.screen, std::chrono::milliseconds(200))) {
    }
    if (WIFEXITED(status))
        run.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    termios mode{};
    run.echo_on_after = ::tcgetattr(terminal.slave, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
    return run;
}

}  // namespace

TerminalRun run_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                            std::string_view prompt, std::string_view answer) {
    return run_until_ended(argv, env_changes, prompt, [answer](pid_t, int master) {
        (void)!::write(master, answer.data(), answer.size());
    });
}

TerminalRun signal_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                               std::string_view prompt, int signal) {
    return run_until_ended(argv, env_changes, prompt,
                           [signal](pid_t child, int) { ::kill(child, signal); });
}

}  // namespace tavrik_test
