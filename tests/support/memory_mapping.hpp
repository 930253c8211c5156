#pragma once

// What the system says of the memory that holds an address of this process:
// for the tests that check where a secret's bytes lie.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace tavrik_test {

// The flags and locked size of one mapping: " lo" among the flags when it is
// locked in memory, " dd" when it is left out of core dumps.
struct Mapping {
    bool found = false;
    long locked_kib = 0;
    std::string flags;
};

inline Mapping mapping_of(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/smaps");
    Mapping mapping;
    bool inside = false;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t begin = 0, end = 0;
        // A mapping's first line begins with its range; its fields follow.
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &begin, &end) == 2) {
            if (inside)
                break;
            inside = begin <= at && at < end;
            mapping.found = mapping.found || inside;
        } else if (inside && line.starts_with("Locked:")) {
            mapping.locked_kib = std::stol(line.substr(7));
        } else if (inside && line.starts_with("VmFlags:")) {
            mapping.flags = line.substr(8);
        }
    }
    return mapping;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer replaces mlock with a call that does nothing.
inline constexpr bool kMemoryCanBeLocked = false;
#else
inline constexpr bool kMemoryCanBeLocked = true;
#endif

}  // namespace tavrik_test
