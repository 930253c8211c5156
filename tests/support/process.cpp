/*
 * Runs child processes for tests through posix_spawn. run_process wires optional stdin, stdout and
 * stderr to pipes, then feeds and drains them in one poll loop bounded by a deadline. On timeout
 * it kills the child; it then reaps it with wait4 to get the exit status, signal and peak memory.
 * BackgroundProcess starts a long-lived child whose output goes to a file, and stops it with
 * SIGTERM, then SIGKILL. find_program, a PATH lookup, gives the full path that posix_spawn needs
 * because it does no search of its own.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

// The process environment, read by child_environment as the starting point for every child.
extern char** environ;

namespace tavrik_test {

namespace {

// Owns one descriptor, with -1 meaning none. Moving hands it over and leaves the source at -1;
// reset closes it at most once.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// With O_CLOEXEC, a child gets these ends only through the dup2 file actions, whose copies do not
// keep the flag. The parent's own ends stay out of the child, so closing them below is enough for
// end of file to arrive.
Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    return {Fd(fds[0]), Fd(fds[1])};
}

class SpawnAttributes {
  public:
    // Default signal dispositions and an empty signal mask in the child,
    // whatever this process ignores or blocks.
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        // Without these flags, posix_spawn ignores the default-signal set and the mask stored
        // above.
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// The caller's environment with the changes applied, as NAME=value texts.
std::vector<std::string> child_environment(const EnvChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        if (!changes.contains(std::string(name)))
            result.emplace_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            result.push_back(name + "=" + *value);
    }
    return result;
}

// The pointers point into `texts`, so that vector must outlive the result and stay unchanged. The
// trailing nullptr ends the array, as argv and envp require.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Feeds standard input and drains both outputs until the outputs close or
// the deadline passes; returns false on the deadline.
bool exchange(Fd& input, std::string_view stdin_text, Fd& out, Fd& err, ProcessResult& result,
              std::chrono::steady_clock::time_point deadline) {
    // A non-blocking write end lets the loop write only what the pipe accepts now, so a child that
    // reads slowly cannot stall the draining of its outputs.
    if (input.get() >= 0)
        set_nonblocking(input.get());
    char buffer[65536];
    while (out.get() >= 0 || err.get() >= 0) {
        // Once every input byte has been written, or when there was none to write, closing the
        // pipe gives the child end of file.
        if (input.get() >= 0 && stdin_text.empty())
            input.reset();
        pollfd fds[3];
        nfds_t count = 0;
        // Only open descriptors go into the poll set, so it holds from one to three entries and
        // shrinks as streams close.
        auto watch = [&](Fd& fd, short events) {
            if (fd.get() >= 0)
                fds[count++] = {fd.get(), events, 0};
        };
        watch(out, POLLIN);
        watch(err, POLLIN);
        watch(input, POLLOUT);
        // The remaining time is recomputed each round, so retries after EINTR and partial reads
        // all count against the same deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        int ready = ::poll(fds, count, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (ready == 0)
            return false;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            // A partial write moves the view past the bytes taken. Any error other than EAGAIN or
            // EINTR, such as EPIPE when the child has closed its end, drops the input, since
            // SIGPIPE is ignored.
            if (fds[i].fd == input.get()) {
                ssize_t n = ::write(input.get(), stdin_text.data(), stdin_text.size());
                if (n > 0) {
                    stdin_text.remove_prefix(static_cast<std::size_t>(n));
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    input.reset();  // the child closed its input
                }
                continue;
            }
            Fd& source = fds[i].fd == out.get() ? out : err;
            std::string& sink = &source == &out ? result.stdout_text : result.stderr_text;
            ssize_t n = ::read(source.get(), buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                source.reset();
            }
        }
    }
    return true;
}

}  // namespace

// Tries each PATH folder in order and falls back to "/usr/bin:/bin" when PATH is unset. An empty
// entry yields a path relative to the working directory. It checks for a regular file, not for
// execute permission, and throws if no folder has one.
std::string find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        auto end = folders.find(':');
        std::filesystem::path candidate =
            std::filesystem::path(folders.substr(0, end)) / std::string(name);
        std::error_code ignored;
        if (std::filesystem::is_regular_file(candidate, ignored))
            return candidate.string();
        folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    }
    throw std::runtime_error(std::string(name) + " is not installed");
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    // An empty argv is reported the same way as a child that cannot be started, exit status 127,
    // without throwing.
    if (argv.empty()) {
        result.exit_status = 127;
        result.stderr_text = "no program given";
        return result;
    }
    // A child that closes its standard input early must not end this process
    // through SIGPIPE; the child itself gets the default dispositions back.
    ::signal(SIGPIPE, SIG_IGN);

    Pipe out = make_pipe();
    Pipe err = make_pipe();
    // O_NONBLOCK belongs to the open pipe, which the child's stdout shares after dup2, so the
    // child's writes can fail with EAGAIN when the pipe is full.
    if (options.nonblocking_stdout)
        ::fcntl(out.write.get(), F_SETFL, ::fcntl(out.write.get(), F_GETFL) | O_NONBLOCK);
    std::optional<Pipe> in;
    if (options.stdin_text)
        in = make_pipe();
    // The same holds for the read end the child gets as stdin: its reads can return EAGAIN while
    // this process has not written yet.
    if (in && options.nonblocking_stdin)
        set_nonblocking(in->read.get());

    FileActions actions;
    // Without stdin text the child reads /dev/null, so it sees end of file at once instead of
    // sharing the test's input.
    if (in) {
        posix_spawn_file_actions_adddup2(actions.get(), in->read.get(), STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    const std::string stdout_file = options.stdout_file.value_or("").string();
    // The file is opened without O_CREAT, so it must already exist. The stdout pipe is then never
    // given to the child, and its read end reaches end of file as soon as the write end is closed
    // below.
    if (options.stdout_file) {
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, stdout_file.c_str(),
                                         O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
    // These closes come after the dup2 actions, so a listed stream stays closed in the child even
    // if it was set up above.
    for (int stream : options.closed_streams)
        posix_spawn_file_actions_addclose(actions.get(), stream);
    std::string directory;
    if (options.working_directory) {
        directory = options.working_directory->string();
        posix_spawn_file_actions_addchdir_np(actions.get(), directory.c_str());
    }

    // Copied because c_strings needs writable character data, and both vectors must live until
    // posix_spawn returns.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(options.env_changes);
    auto c_args = c_strings(args);
    auto c_env = c_strings(env);
    SpawnAttributes attributes;
    pid_t pid = 0;
    // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] must be a path, such as
    // one from find_program.
    int rc = ::posix_spawn(&pid, args.front().c_str(), actions.get(), attributes.get(),
                           c_args.data(), c_env.data());
    if (rc != 0) {
        result.exit_status = 127;
        result.stderr_text = "cannot start " + args.front() + ": " + std::strerror(rc);
        return result;
    }
    // Only the child must hold the write ends, so that the reads see end of file when it exits.
    // The parent also drops the stdin read end, so writes fail once the child closes its input.
    out.write.reset();
    err.write.reset();
    Fd input;
    if (in) {
        in->read.reset();
        input = std::move(in->write);
    }

    // The deadline starts before read_delay, so the delay counts against the timeout. For example,
    // a 2s timeout with a 500ms delay leaves about 1.5s for the exchange.
    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::this_thread::sleep_for(options.read_delay);
    if (!exchange(input, options.stdin_text.value_or(""), out.read, err.read, result, deadline)) {
        result.timed_out = true;
        ::kill(pid, SIGKILL);
    }
    // Closes any unwritten input before waiting, so a child still reading stdin sees end of file
    // and wait4 is not left waiting on it.
    input.reset();
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // On Linux, ru_maxrss is given in kibibytes.
    result.peak_rss_kib = usage.ru_maxrss;
    // Only one of exit_status and signal is set here, depending on how the child ended.
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const EnvChanges& env_changes,
                                     const std::filesystem::path& output) {
    FileActions actions;
    // stdin is /dev/null. stdout is appended to `output`, which is created with mode 0644 if
    // missing, and stderr is a copy of it, so both streams land in one file in the order written.
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
    SpawnAttributes attributes;
    std::vector<std::string> args = argv;
    auto env = child_environment(env_changes);
    auto c_args = c_strings(args);
    auto c_env = c_strings(env);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, c_args[0], actions.get(), attributes.get(),
                                     c_args.data(), c_env.data());
    // A failed start throws, so pid_ is only set for a child that really exists.
    if (failed != 0)
        throw std::system_error(failed, std::generic_category(), "posix_spawn " + argv.at(0));
    pid_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
    stop();
}

// Sends SIGTERM and checks every 10ms for up to one second, then sends SIGKILL and waits without
// limit. Setting pid_ to -1 makes later calls, including the destructor's, return at once.
void BackgroundProcess::stop() {
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        ::usleep(10000);
    }
    pid_ = -1;
}

// Fields of /proc/<pid>/stat after the program's name, from the state on;
// empty once the process is gone.
std::vector<std::string> process_status_fields(int pid) {
    // A missing process gives empty text, so no ')' is found and the result is empty.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    // Searches from the end because the program name in parentheses can itself hold spaces or ')'.
    // Example: "12 (a b) S 1" yields "S", "1".
    const auto end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos)
        return fields;
    std::size_t at = end_of_name + 1;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        const auto end = text.find(' ', at);
        fields.push_back(text.substr(at, end - at));
        at = end;
    }
    return fields;
}

// Shorthand for the options form, with only the environment and stdin set.
ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                          std::optional<std::string> stdin_text) {
    ProcessOptions options;
    options.env_changes = env_changes;
    options.stdin_text = std::move(stdin_text);
    return run_process(argv, options);
}

}  // namespace tavrik_test
