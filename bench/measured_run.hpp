#pragma once

// One run of a program as the process benchmarks time it: wall time and the
// peak resident memory the kernel reports for it.

#include <filesystem>
#include <string>
#include <vector>

namespace tavrik_bench {

struct Measured {
    double wall_ms = 0;
    double peak_rss_mib = 0;
};

// Runs `argv` (looked up on PATH) with this process's environment, its
// standard output written to `output` and, with `quiet`, its standard error
// to the null device; fails unless it exits with 0.
Measured run_measured(const std::vector<std::string>& argv, const std::filesystem::path& output,
                      bool quiet = false);

}  // namespace tavrik_bench
