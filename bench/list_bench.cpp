// Time of one certificate listing, as whole records and as the text
// listing's summaries, against a bare walk that makes the same PKCS#11 calls
// (slot list, token information, session, both searches, the attribute
// reads) but decodes nothing, on a SoftHSM2 token holding <count>
// signing certificates and the two CA certificates of their chain. SoftHSM2
// keeps its configuration for the life of the process, so each size runs in a
// process of its own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_token.hpp"
#include "bench/timing.hpp"
#include "core/pkcs11/provider.hpp"
#include "core/pkcs11/records.hpp"
#include "tests/support/softhsm_token.hpp"

namespace {

using namespace tavrik_bench;
using tavrik_sign_core::pkcs11::provider_from_paths;

}  // namespace

int main(int argc, char** argv) try {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = count >= 1000 ? 11 : 21;
    stay_on_this_processor("list_bench");
    tavrik_test::SoftHsmTokens tokens;
    auto slot = tokens.add_token("Bench");
    tokens.use_in_this_process();

    auto provider = provider_from_paths({tokens.module()});
    auto module = provider->open_module(tokens.module());
    check(bool(module), "loading SoftHSM2");
    store(*module, slot, make_certificates(count), false);

    // Listing and walk alternate round by round, so that a busy machine slows
    // both alike instead of whichever happens to run during the busy spell.
    std::size_t listed = 0, summarized = 0, walked = 0;
    std::vector<double> listing_times, summary_times, walk_times;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        {
            auto records = provider->list_certificates();  // released inside the timing
            check(bool(records), "listing");
            listed = records->size();
        }
        listing_times.push_back(elapsed_ms(start));

        start = std::chrono::steady_clock::now();
        {
            auto summaries = provider->list_certificate_summaries();
            check(bool(summaries), "summary listing");
            summarized = summaries->size();
        }
        summary_times.push_back(elapsed_ms(start));

        start = std::chrono::steady_clock::now();
        walked = bare_walk(*module);
        walk_times.push_back(elapsed_ms(start));
    }
    const double listing = median(listing_times), summaries = median(summary_times),
                 walk = median(walk_times);
    check(summarized == listed, "both listings show every certificate");
    std::printf(
        "%5d certificates: records %9.2f ms (%zu), summaries %9.2f ms, bare walk %9.2f ms (%zu "
        "objects), ratios %.2f and %.2f\n",
        count, listing, listed, summaries, walk, walked, listing / walk, summaries / walk);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "list_bench: %s\n", error.what());
    return 1;
}
