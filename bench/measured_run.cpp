/*
 * Starts a program as a child with posix_spawnp, sends its standard output to a file and, when
 * asked, its standard error to the null device. It then waits for the child with wait4, which
 * yields both the exit status and the child's peak resident memory. Wall time runs from just
 * before the spawn to the moment the child is reaped. Any spawn failure, wait failure or exit
 * other than a normal 0 throws with the program name or full command line.
 */
#include "bench/measured_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "bench/timing.hpp"

namespace tavrik_bench {

namespace {

struct DestroyActions {
    void operator()(posix_spawn_file_actions_t* actions) const {
        posix_spawn_file_actions_destroy(actions);
    }
};

std::string command_text(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
}

}  // namespace

Measured run_measured(const std::vector<std::string>& argv, const std::filesystem::path& output,
                      bool quiet) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The unique_ptr destroys the file actions on every way out, including each throw below, so
    // the init above must come first.
    const std::unique_ptr<posix_spawn_file_actions_t, DestroyActions> destroy_actions(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("wait4 failed for " + argv[0]);
    const double wall = elapsed_ms(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command_text(argv) + " failed");
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB.
    return {wall, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

}  // namespace tavrik_bench
