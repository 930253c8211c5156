#pragma once

// The fuzz targets' own checks: a property that does not hold names itself
// on standard error and aborts, which libFuzzer reports as a finding.

#include <cstdio>
#include <cstdlib>

namespace tavrik_fuzz {

[[noreturn]] inline void property_failed(const char* property, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, property);
    std::abort();
}

}  // namespace tavrik_fuzz

#define FUZZ_REQUIRE(property) \
    ((property) ? void() : ::tavrik_fuzz::property_failed(#property, __FILE__, __LINE__))
