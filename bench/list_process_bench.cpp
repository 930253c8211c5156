// What the user waits for: `tavrik-sign list --json` and `tavrik-sign list`
// run as whole processes, against a process making the bare walk (the same
// PKCS#11 calls, nothing decoded), on one SoftHSM2 token of <count>
// signing certificates.
//
//   list_process_bench <tavrik-sign> <list_token> <count>
//                      [--rounds R] [--keys] [--callgrind <folder>]
//
// Runs alternate listing and walk, all on one processor, so that a busy
// machine slows both alike; each listing is paired with the walk beside it
// (first all the rounds of one listing, then those of the other), and the
// medians over the rounds are printed: wall time, the paired ratio against
// the walk, and the peak RSS of each process as its rusage gives it. With
// --callgrind, one run of each under callgrind counts the instructions (the
// same count whatever the machine is doing) and leaves the profiles in
// <folder>. With --keys, every certificate has a private-key object beside
// it that a session without login sees.
//
// A child's peak RSS is never below its parent's at the moment of the spawn,
// so this program stays small: the token is filled by list_token, and the
// listings' output goes to the null device.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/measured_run.hpp"
#include "bench/timing.hpp"
#include "tests/support/softhsm_token.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tavrik_bench::median;
using tavrik_bench::quantile;

using tavrik_bench::Measured;
using tavrik_bench::run_measured;

// Lines of the file that begin with `prefix`, read a line at a time so that
// this process stays small.
std::size_t lines_starting_with(const fs::path& file, std::string_view prefix) {
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.starts_with(prefix) ? 1 : 0;
    return count;
}

// The instruction count callgrind wrote to its profile.
double callgrind_total(const fs::path& profile) {
    std::ifstream in(profile);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("totals:") || line.starts_with("summary:"))
            return std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    }
    throw std::runtime_error("no totals in " + profile.string());
}

struct Options {
    std::string program, list_token;
    int count = 0;
    int rounds = 21;
    bool keys = false;
    std::optional<fs::path> callgrind;
};

Options read_options(int argc, char** argv) {
    if (argc < 4)
        throw std::runtime_error(
            "usage: list_process_bench <tavrik-sign> <list_token> <count> [--rounds R] [--keys] "
            "[--callgrind <folder>]");
    Options options;
    options.program = argv[1];
    options.list_token = argv[2];
    options.count = std::atoi(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            options.rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--keys")
            options.keys = true;
        else if (arg == "--callgrind" && i + 1 < argc)
            options.callgrind = fs::path(argv[++i]);
        else
            throw std::runtime_error("unknown option " + std::string(arg));
    }
    return options;
}

// Only the bench token to see: no configuration, module variable or log
// filter of the user's own.
void isolate_environment(const tavrik_test::SoftHsmTokens& tokens) {
    tokens.use_in_this_process();
    ::setenv("HOME", tokens.folder().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tokens.folder() / "config").c_str(), 1);
    for (const char* name :
         {"TAVRIK_AGENT_CONFIG", "TAVRIK_AGENT_TRUSTED", "TAVRIK_PKCS11_MODULE", "TAVRIK_LOG"})
        ::unsetenv(name);
}

struct Series {
    std::vector<double> wall, rss, ratio;  // ratio: against the walk paired with the run
    void add(const Measured& run) {
        wall.push_back(run.wall_ms);
        rss.push_back(run.peak_rss_mib);
    }
    void add(const Measured& run, const Measured& walk) {
        add(run);
        ratio.push_back(run.wall_ms / walk.wall_ms);
    }
};

}  // namespace

int main(int argc, char** argv) try {
    const Options options = read_options(argc, argv);
    tavrik_bench::stay_on_this_processor("list_process_bench");
    tavrik_test::SoftHsmTokens tokens;
    const auto slot = tokens.add_token("Bench");
    isolate_environment(tokens);
    const std::string module = tokens.module().string();

    std::vector<std::string> fill = {options.list_token, "fill", module, std::to_string(slot),
                                     std::to_string(options.count)};
    if (options.keys)
        fill.push_back("--keys");
    run_measured(fill, "/dev/null");

    const std::vector<std::string> walk = {options.list_token, "walk", module};
    const std::vector<std::string> json = {options.program, "list", "--json", "--module", module};
    const std::vector<std::string> text = {options.program, "list", "--module", module};

    // Once with the output kept: the listings must show every certificate.
    const fs::path output = tokens.folder() / "output";
    run_measured(json, output);
    const double json_mib = static_cast<double>(fs::file_size(output)) / (1024.0 * 1024.0);
    const std::size_t json_records = lines_starting_with(output, "    \"id\": \"");
    run_measured(text, output);
    const std::size_t text_records = lines_starting_with(output, "    token: ");
    fs::remove(output);
    if (json_records != std::size_t(options.count) || text_records != std::size_t(options.count))
        throw std::runtime_error("the listings do not show every certificate");

    // Each listing alternates with the walk alone: a process that held more
    // memory slows the one after it on some machines, so the other listing
    // must not sit between a pair.
    Series walks, json_runs, text_runs;
    for (const auto* listing : {&json, &text}) {
        for (int round = 0; round < options.rounds; ++round) {
            // Which of a pair goes first changes from round to round.
            Measured first = run_measured(round % 2 == 0 ? *listing : walk, "/dev/null");
            Measured second = run_measured(round % 2 == 0 ? walk : *listing, "/dev/null");
            const Measured& listed = round % 2 == 0 ? first : second;
            const Measured& walked = round % 2 == 0 ? second : first;
            (listing == &json ? json_runs : text_runs).add(listed, walked);
            walks.add(walked);
        }
    }

    const double walk_rss = median(walks.rss);
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    if (static_cast<double>(own.ru_maxrss) / 1024.0 >= walk_rss)
        throw std::runtime_error("this program is as large as the walk: the peaks mean nothing");
    std::printf("%d certificates%s, %d rounds, medians (list --json writes %.1f MiB)\n",
                options.count, options.keys ? " with visible keys" : "", options.rounds, json_mib);
    // The quartiles of the paired ratios show how far one run of this
    // benchmark can be trusted on the machine it ran on; kept on one
    // processor they lie within a few thousandths of the median, hence the
    // third decimal.
    std::printf("  %-12s %10s %7s %14s %18s\n", "", "wall ms", "ratio", "peak RSS MiB",
                "ratio quartiles");
    std::printf("  %-12s %10.1f %7s %9.1f\n", "bare walk", median(walks.wall), "", walk_rss);
    for (const auto& [name, series] :
         {std::pair{"list --json", &json_runs}, {"list", &text_runs}}) {
        std::printf("  %-12s %10.1f %7.3f %9.1f  (%+.1f) %8.3f–%.3f\n", name, median(series->wall),
                    median(series->ratio), median(series->rss), median(series->rss) - walk_rss,
                    quantile(series->ratio, 0.25), quantile(series->ratio, 0.75));
    }

    if (options.callgrind) {
        fs::create_directories(*options.callgrind);
        auto instructions = [&](const std::string& name, std::vector<std::string> argv) {
            const fs::path profile =
                *options.callgrind / (name + "." + std::to_string(options.count) + ".out");
            argv.insert(argv.begin(), {"valgrind", "--tool=callgrind", "-q",
                                       "--callgrind-out-file=" + profile.string()});
            run_measured(argv, "/dev/null");
            return callgrind_total(profile);
        };
        const double walked = instructions("walk", walk);
        const double json_ir = instructions("list-json", json);
        const double text_ir = instructions("list", text);
        std::printf("  instructions: bare walk %.0f, list --json %.0f (%.2f), list %.0f (%.2f)\n",
                    walked, json_ir, json_ir / walked, text_ir, text_ir / walked);
        std::printf("  profiles in %s\n", options.callgrind->c_str());
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "list_process_bench: %s\n", error.what());
    return 1;
}
