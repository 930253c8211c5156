// The bench token seen from a process of its own, on the token folder that
// SOFTHSM2_CONF names:
//   list_token fill <module> <slot> <count> [--keys]   writes the certificates
//   list_token walk <module>                            one bare walk
// The walk is the reference that the listing processes are measured against:
// the module loaded as the agent loads it, the same PKCS#11 calls, nothing
// decoded and nothing written but the number of objects read.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "bench/bench_token.hpp"
#include "core/pkcs11/provider.hpp"

namespace {

using namespace tavrik_bench;

int usage() {
    std::fputs(
        "usage: list_token fill <module> <slot> <count> [--keys]\n"
        "       list_token walk <module>\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 3)
        return usage();
    const std::string_view verb = argv[1];
    auto provider = tavrik_sign_core::pkcs11::provider_from_paths({argv[2]});
    auto module = provider->open_module(argv[2]);
    check(bool(module), "loading the module");
    if (verb == "walk" && argc == 3) {
        std::printf("%zu\n", bare_walk(*module));
        return 0;
    }
    const bool with_keys = argc == 6 && std::string_view(argv[5]) == "--keys";
    if (verb == "fill" && (argc == 5 || with_keys)) {
        store(*module, std::strtoull(argv[3], nullptr, 10), make_certificates(std::atoi(argv[4])),
              with_keys);
        return 0;
    }
    return usage();
} catch (const std::exception& error) {
    std::fprintf(stderr, "list_token: %s\n", error.what());
    return 1;
}
