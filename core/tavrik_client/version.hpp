#pragma once

// The agent's own version, and version texts as the server writes them
// ("0.1.3", "v1.2", "0.1.3-beta"), read leniently into a triple that
// compares part by part.

#include <compare>
#include <cstdint>
#include <string_view>

namespace tavrik_sign_core::tavrik_client {

// The version the build gives the project ("0.1.3"): the one the program
// reports, the User-Agent names and a request's minimum is compared with.
extern const std::string_view kAgentVersion;

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    friend auto operator<=>(const Version&, const Version&) = default;
};

// Leading lower-case "v"s dropped; up to three "."-separated parts, each the
// number its leading digits spell (0 when there are none or it overflows).
Version parse_version(std::string_view text);

}  // namespace tavrik_sign_core::tavrik_client
