// Cost of gathering long lists from the configuration: the trusted origins of
// a trusted_origins.toml with <count> distinct origins, and the missing
// modules of an agent.toml naming <count> distinct paths that do not exist.
// Each is paired with a baseline that does the same per-entry work (reading
// and normalising every origin; the file tests of every path) without
// building the list, so that the ratio stays flat when the list building is
// linear and grows with <count> when it is not.
//
//   config_bench origins <count>
//   config_bench modules <count>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/timing.hpp"
#include "core/config/agent_config.hpp"
#include "core/config/trusted_origins_file.hpp"
#include "core/pkcs11/discovery.hpp"
#include "core/platform/fs.hpp"
#include "core/protocol/trusted_origins.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tavrik_sign_core;
namespace fs = std::filesystem;

using tavrik_bench::elapsed_ms;
using tavrik_bench::median;

// Runs the two round by round, so that a busy spell of the machine slows both
// alike; prints their medians and ratio.
void compare(const char* what, int count, const std::function<std::size_t()>& measured,
             const std::function<std::size_t()>& baseline) {
    constexpr int kRounds = 11;
    std::vector<double> measured_times, baseline_times;
    std::size_t entries = 0, baseline_entries = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        entries = measured();
        measured_times.push_back(elapsed_ms(start));
        start = std::chrono::steady_clock::now();
        baseline_entries = baseline();
        baseline_times.push_back(elapsed_ms(start));
    }
    if (entries != baseline_entries)
        throw std::runtime_error("the list and its baseline disagree");
    const double list = median(measured_times), base = median(baseline_times);
    std::printf(
        "%7d %s: list %9.2f ms (%zu entries, %.2f us each), baseline %9.2f ms, ratio %.2f\n", count,
        what, list, entries, 1000.0 * list / count, base, list / base);
}

void bench_origins(const fs::path& folder, int count) {
    const fs::path file = folder / "trusted_origins.toml";
    {
        std::ofstream out(file);
        out << "origins = [\n";
        for (int i = 0; i < count; ++i) out << "  \"https://host-" << i << ".example\",\n";
        out << "]\n";
    }
    ::setenv("TAVRIK_AGENT_TRUSTED", file.c_str(), 1);
    const config::AgentConfig no_config;
    compare(
        "trusted origins", count,
        [&] { return protocol::build_trusted_origins(no_config, false).origins.size() - 1; },
        [&] {
            std::size_t normalised = 0;
            for (const auto& text : config::load_trusted_origins_file(file))
                normalised += protocol::normalize_origin(text).has_value() ? 1 : 0;
            return normalised;
        });
}

void bench_modules(const fs::path& folder, int count) {
    std::vector<fs::path> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back(folder / ("missing-" + std::to_string(i) + ".so"));
    ::unsetenv("TAVRIK_PKCS11_MODULE");
    // What a provider built from discovery asks: the modules found, then the
    // configured paths missing; each pass tests every path once.
    compare(
        "missing modules", count,
        [&] {
            (void)pkcs11::discover_modules(paths, {});
            return pkcs11::missing_configured_modules(paths).size();
        },
        [&] {
            std::size_t missing = 0;
            for (int pass = 0; pass < 2; ++pass) {
                for (const auto& path : paths) {
                    const auto kind = platform::file_kind(config::expand_home(path.native()));
                    missing += pass == 1 && kind != platform::FileKind::File ? 1 : 0;
                }
            }
            return missing;
        });
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 3)
        throw std::runtime_error("usage: config_bench origins|modules <count>");
    const std::string_view kind = argv[1];
    const int count = std::atoi(argv[2]);
    const fs::path folder = tavrik_test::make_temporary_folder("tavrik-config-bench");
    if (kind == "origins") {
        bench_origins(folder, count);
    } else if (kind == "modules") {
        bench_modules(folder, count);
    } else {
        throw std::runtime_error("unknown list: " + std::string(kind));
    }
    fs::remove_all(folder);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "config_bench: %s\n", error.what());
    return 1;
}
