#include "tests/support/terminal_session.hpp"

#include <fcntl.h>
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

// Reads from `fd` into `into` until `done` holds or nothing comes within `wait`.
template <class Done>
void read_until(int fd, std::string& into, std::chrono::milliseconds wait, Done done) {
    while (!done(into) && read_some(fd, into, wait)) {
    }
}

// In the child, only calls that are safe between fork and exec. Like a shell
// running a job: this process leads the terminal's session, the program runs
// in a process group of its own in the foreground, so that it can be stopped
// and continued as from a shell. `report` gets the program's process id,
// then its wait status once it has ended.
[[noreturn]] void lead_session(char** args, const Terminal& terminal, int report,
                               std::optional<uid_t> user) {
    ::setsid();
    ::ioctl(terminal.slave, TIOCSCTTY, 0);
    const pid_t program = ::fork();
    if (program == 0) {
        // Default dispositions and no signal blocked, whatever this process
        // ignores or blocks, as a shell starts a job.
        for (int signal_number = 1; signal_number < NSIG; ++signal_number)
            ::signal(signal_number, SIG_DFL);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setpgid(0, 0);
        ::dup2(terminal.slave, STDIN_FILENO);
        ::dup2(terminal.slave, STDOUT_FILENO);
        ::dup2(terminal.slave, STDERR_FILENO);
        ::close(terminal.master);
        ::close(terminal.slave);
        ::close(report);
        if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0))
            ::_exit(126);
        ::execv(args[0], args);
        ::_exit(127);
    }
    ::setpgid(program, program);
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(terminal.slave, program);
    (void)!::write(report, &program, sizeof program);
    int status = 0;
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    (void)!::write(report, &status, sizeof status);
    ::_exit(0);
}

template <class T>
bool read_value(int fd, T& value, std::chrono::milliseconds wait) {
    pollfd watch{fd, POLLIN, 0};
    return ::poll(&watch, 1, static_cast<int>(wait.count())) > 0 &&
           ::read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

}  // namespace

TerminalRun react_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                              std::string_view prompt, const Reaction& react,
                              std::optional<uid_t> user) {
    std::vector<std::string> command = with_environment(argv, env_changes);
    std::vector<char*> args;
    for (auto& arg : command) args.push_back(arg.data());
    args.push_back(nullptr);

    Terminal terminal;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    const pid_t leader = ::fork();
    if (leader < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (leader == 0) {
        ::close(report[0]);
        lead_session(args.data(), terminal, report[1], user);
    }
    ::close(report[1]);

    TerminalRun run;
    pid_t program = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool answered = false;
    bool ended = !read_value(report[0], program, std::chrono::seconds(10));
    int status = 0;
    while (!ended) {
        read_some(terminal.master, run.screen, std::chrono::milliseconds(50));
        if (!answered && run.screen.find(prompt) != std::string::npos) {
            react(TerminalProgram{program, terminal.master});
            answered = true;
        }
        if (read_value(report[0], status, std::chrono::milliseconds(0)))
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(program, SIGKILL);
            read_value(report[0], status, std::chrono::seconds(10));
            run.timed_out = true;
            break;
        }
    }
    ::close(report[0]);
    ::waitpid(leader, nullptr, 0);
    read_until(terminal.master, run.screen, std::chrono::milliseconds(200),
               [](const std::string&) { return false; });
    if (WIFEXITED(status))
        run.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    termios mode{};
    run.echo_on_after = ::tcgetattr(terminal.slave, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
    // A line end typed now completes whatever line the terminal still holds.
    (void)!::write(terminal.master, "\n", 1);
    read_until(terminal.slave, run.left_for_next_reader, std::chrono::seconds(1),
               [](const std::string& got) { return got.find('\n') != std::string::npos; });
    return run;
}

TerminalRun run_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                            std::string_view prompt, std::string_view answer) {
    return react_on_terminal(argv, env_changes, prompt, [answer](const TerminalProgram& program) {
        (void)!::write(program.master, answer.data(), answer.size());
    });
}

TerminalRun signal_on_terminal(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                               std::string_view prompt, int signal) {
    return react_on_terminal(argv, env_changes, prompt, [signal](const TerminalProgram& program) {
        ::kill(program.pid, signal);
    });
}

}  // namespace tavrik_test
