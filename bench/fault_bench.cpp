// The listing against tokens no real driver should show, acted out by the
// fake PKCS#11 module, as whole processes:
//
//   fault_bench <tavrik-sign> <fake module> [--baseline <tavrik-sign>] [--rounds R]
//
// Cases: the peak RSS of `list` on 1, 16 and 64 certificate objects whose
// attributes each announce 16 MiB and return a few bytes; the wall time and
// peak RSS of `list` and `list --json` on 16,000 CA certificates in one line
// and 16 leaves below them. With --baseline every run is paired with the same
// run of the other program (which of a pair goes first changes from round to
// round), and the medians of both and of the paired ratios are printed: a
// build before a change against the build after it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/measured_run.hpp"
#include "bench/timing.hpp"

extern char** environ;

namespace {

using tavrik_bench::median;

using tavrik_bench::Measured;

// Runs `argv` with its output to the null device.
Measured run_measured(const std::vector<std::string>& argv) {
    return tavrik_bench::run_measured(argv, "/dev/null", true);
}

struct Series {
    std::vector<double> wall, rss;
    void add(const Measured& run) {
        wall.push_back(run.wall_ms);
        rss.push_back(run.peak_rss_mib);
    }
};

struct Options {
    std::string program, module;
    std::optional<std::string> baseline;
    int rounds = 11;
};

Options read_options(int argc, char** argv) {
    if (argc < 3)
        throw std::runtime_error(
            "usage: fault_bench <tavrik-sign> <fake module> [--baseline <tavrik-sign>] "
            "[--rounds R]");
    Options options{argv[1], argv[2], std::nullopt, 11};
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--baseline" && i + 1 < argc)
            options.baseline = argv[++i];
        else if (arg == "--rounds" && i + 1 < argc)
            options.rounds = std::max(1, std::atoi(argv[++i]));
        else
            throw std::runtime_error("unknown option " + std::string(arg));
    }
    return options;
}

// One case: the program (and the baseline beside it) on the token the
// scenario names, `rounds` times.
void run_case(const Options& options, const char* scenario, std::vector<std::string> arguments,
              int rounds) {
    ::setenv("TAVRIK_FAKE_PKCS11_SCENARIO", scenario, 1);
    std::vector<std::string> argv = {options.program, "list"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"--module", options.module});
    std::vector<std::string> baseline_argv = argv;
    if (options.baseline)
        baseline_argv[0] = *options.baseline;

    Series runs, baseline_runs;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        if (!options.baseline) {
            runs.add(run_measured(argv));
            continue;
        }
        const bool baseline_first = round % 2 == 1;
        const Measured first = run_measured(baseline_first ? baseline_argv : argv);
        const Measured second = run_measured(baseline_first ? argv : baseline_argv);
        const Measured& own = baseline_first ? second : first;
        const Measured& other = baseline_first ? first : second;
        runs.add(own);
        baseline_runs.add(other);
        ratios.push_back(own.wall_ms / other.wall_ms);
    }
    std::string listing = "list";
    for (const auto& arg : arguments) listing += " " + arg;
    std::printf("  %-26s %-12s %10.1f %9.1f", scenario, listing.c_str(), median(runs.wall),
                median(runs.rss));
    if (options.baseline) {
        std::printf(" %10.1f %9.1f %7.3f", median(baseline_runs.wall), median(baseline_runs.rss),
                    median(ratios));
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) try {
    const Options options = read_options(argc, argv);
    tavrik_bench::stay_on_this_processor("fault_bench");
    for (const char* name :
         {"TAVRIK_AGENT_CONFIG", "TAVRIK_AGENT_TRUSTED", "TAVRIK_PKCS11_MODULE", "TAVRIK_LOG"})
        ::unsetenv(name);
    std::printf("%d rounds, medians; wall ms and peak RSS MiB%s\n", options.rounds,
                options.baseline ? ", then the baseline's and the paired ratio" : "");
    std::printf("  %-26s %-12s %10s %9s", "token", "listing", "wall", "RSS");
    if (options.baseline)
        std::printf(" %10s %9s %7s", "base wall", "base RSS", "ratio");
    std::printf("\n");
    // Memory is what these show; a few rounds tell it.
    for (const char* scenario :
         {"announced-lengths:1", "announced-lengths:16", "announced-lengths:64"})
        run_case(options, scenario, {}, std::min(options.rounds, 3));
    for (auto arguments : {std::vector<std::string>{}, std::vector<std::string>{"--json"}})
        run_case(options, "authorities:16000:16", arguments, options.rounds);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "fault_bench: %s\n", error.what());
    return 1;
}
