#pragma once

// Timing helpers shared by the benchmarks: each reports medians of rounds.

#include <algorithm>
#include <chrono>
#include <vector>

namespace tavrik_bench {

inline double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

inline double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace tavrik_bench
