#pragma once

// Runs a program as a user would: arguments, environment changes and an
// optional standard input, collecting its exit status and both output streams.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_test {

struct ProcessResult {
    // The exit status; -1 when the process ended by a signal.
    int exit_status = -1;
    // The signal that ended the process, 0 when it exited.
    int signal = 0;
    // The process outlived the time limit and was killed.
    bool timed_out = false;
    std::string stdout_text;
    std::string stderr_text;
    // The most memory the process held at once: its peak resident set, in KiB.
    long peak_rss_kib = 0;
};

// Name to value; an empty value removes the variable from the environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ProcessOptions {
    EnvChanges env_changes;
    // Written to standard input, which is then closed; without it standard
    // input is the null device.
    std::optional<std::string> stdin_text;
    // Standard streams (0, 1 or 2) that the process starts without, as when
    // its caller closed them; nothing is fed to or collected from them.
    std::vector<int> closed_streams;
    // Standard output goes to this file, opened for writing, instead of
    // being collected (a full device, for example).
    std::optional<std::filesystem::path> stdout_file;
    // Standard output is a pipe in non-blocking mode, as a parent may hand
    // one down.
    bool nonblocking_stdout = false;
    // Standard input, when `stdin_text` is given, is a pipe in non-blocking
    // mode, which is fed only after `read_delay`.
    bool nonblocking_stdin = false;
    // Nothing is read from the process's output for this long after it has
    // started, so that its pipes fill as behind a slow reader.
    std::chrono::milliseconds read_delay{0};
    // The working directory of the process; without it, that of the caller.
    std::optional<std::filesystem::path> working_directory;
    // After this the process is killed and the result marked timed out.
    std::chrono::milliseconds timeout{std::chrono::minutes(2)};
};

// `argv[0]` is the program's path. A program that cannot be started gives
// exit status 127 and the reason on `stderr_text`.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env_changes = {},
                          std::optional<std::string> stdin_text = std::nullopt);

// A program left running while the test goes on, its standard input the null
// device and both outputs appended to `output`. Stopped when destroyed.
class BackgroundProcess {
  public:
    // Throws std::system_error when the program cannot be started.
    BackgroundProcess(const std::vector<std::string>& argv, const EnvChanges& env_changes,
                      const std::filesystem::path& output);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Asks it to end (SIGTERM), kills it after a second more, and reaps it.
    void stop();

  private:
    int pid_ = -1;
};

// The fields of /proc/<pid>/stat after the program's name (which may hold
// blanks), from its state on: "R", "S", "T" (stopped), "Z"... Empty once the
// process is gone.
std::vector<std::string> process_status_fields(int pid);

// A program by its name, found the way a shell would: through PATH. Throws
// std::runtime_error when no folder of PATH holds it.
std::string find_program(std::string_view name);

}  // namespace tavrik_test
