#pragma once

// Timing helpers shared by the benchmarks: each reports medians of rounds.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

namespace tavrik_bench {

inline double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The value below which `fraction` of the times lie (nearest rank).
inline double quantile(std::vector<double> times, double fraction) {
    std::sort(times.begin(), times.end());
    const auto rank =
        static_cast<std::size_t>(fraction * static_cast<double>(times.size() - 1) + 0.5);
    return times[std::min(rank, times.size() - 1)];
}

inline double median(std::vector<double> times) {
    return quantile(std::move(times), 0.5);
}

// Keeps this process, and every process it starts, on the processor it is
// running on. On a virtual machine one processor can be much slower than
// another for minutes at a time; a listing and the baseline it is paired with
// then ran at different speeds whenever the scheduler put them apart.
inline void stay_on_this_processor(const char* program) {
    const int processor = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (processor >= 0)
        CPU_SET(processor, &set);
    if (processor < 0 || sched_setaffinity(0, sizeof set, &set) != 0)
        std::fprintf(stderr, "%s: not kept on one processor; the pairs may spread more\n", program);
}

}  // namespace tavrik_bench
