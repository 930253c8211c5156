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

// The value below which `fraction` of the times lie (nearest rank).
inline double quantile(std::vector<double> times, double fraction) {
    std::sort(times.begin(), times.end());
    const auto rank =
        static_cast<std::size_t>(fraction * static_cast<double>(times.size() - 1) + 0.5);
    return times[std::min(rank, times.size() - 1)];
}

inline double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace tavrik_bench
