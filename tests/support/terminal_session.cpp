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
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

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

// In a child, between fork and exec: default dispositions and no signal
// blocked, whatever this process ignores or blocks, as a shell starts a job;
// the terminal as the three standard streams.
void take_terminal_as_streams(const Terminal& terminal) {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        ::signal(signal_number, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(terminal.slave, STDIN_FILENO);
    ::dup2(terminal.slave, STDOUT_FILENO);
    ::dup2(terminal.slave, STDERR_FILENO);
    ::close(terminal.master);
    ::close(terminal.slave);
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
        ::setpgid(0, 0);
        take_terminal_as_streams(terminal);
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

struct ShellOnTerminal::Session {
    Terminal terminal;
    pid_t shell = -1;
};

ShellOnTerminal::ShellOnTerminal(const EnvChanges& env_changes)
    : session_(std::make_unique<Session>()) {
    EnvChanges env = env_changes;
    env["PS1"] = std::string(kPrompt);
    env["PROMPT_COMMAND"] = std::nullopt;
    std::vector<std::string> command = with_environment(
        {find_program("bash"), "--norc", "--noprofile", "--noediting", "+o", "history", "-i"}, env);
    std::vector<char*> args;
    for (auto& arg : command) args.push_back(arg.data());
    args.push_back(nullptr);
    session_->shell = ::fork();
    if (session_->shell < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (session_->shell == 0) {
        // The shell leads the terminal's session and runs its jobs in
        // groups of their own.
        ::setsid();
        ::ioctl(session_->terminal.slave, TIOCSCTTY, 0);
        take_terminal_as_streams(session_->terminal);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
}

ShellOnTerminal::~ShellOnTerminal() {
    // The shell leads the session, so the session's number is its process
    // id; its jobs, stopped or running, are in that session too.
    const std::string session = std::to_string(session_->shell);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        const auto fields = process_status_fields(pid);
        if (pid != session_->shell && fields.size() > 3 && fields[3] == session)
            ::kill(pid, SIGKILL);
    }
    ::kill(session_->shell, SIGKILL);
    ::waitpid(session_->shell, nullptr, 0);
}

void ShellOnTerminal::type(std::string_view keys) const {
    (void)!::write(session_->terminal.master, keys.data(), keys.size());
}

bool ShellOnTerminal::wait_for(std::string_view text, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (const auto at = screen_.find(text, seen_); at != std::string::npos) {
            seen_ = at + text.size();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // A terminal that the shell has left reports its end at once.
        if (!read_some(session_->terminal.master, screen_, left))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ShellOnTerminal::run(std::string_view line) {
    const std::size_t from = seen_;
    type(std::string(line) + "\n");
    if (!wait_for_prompt())
        return {};
    return screen_.substr(from, seen_ - kPrompt.size() - from);
}

int ShellOnTerminal::master() const {
    return session_->terminal.master;
}

pid_t ShellOnTerminal::foreground_job() const {
    for (int i = 0; i < 500; ++i) {
        const pid_t group = ::tcgetpgrp(session_->terminal.master);
        if (group > 0 && group != session_->shell)
            return group;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string shell_command_line(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        if (!line.empty())
            line += ' ';
        line += '\'';
        for (char c : word) {
            if (c == '\'')
                line += "'\\''";
            else
                line += c;
        }
        line += '\'';
    }
    return line;
}

}  // namespace tavrik_test
