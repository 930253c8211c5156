#pragma once

// Certificate times as the JSON reports write them.

#include <chrono>
#include <string>

namespace tavrik_sign_core::x509 {

// RFC 3339 in UTC with the offset "Z" and no fraction: 2029-03-02T23:59:38Z.
// Years outside 0..9999 carry a sign and at least four digits.
std::string format_rfc3339(std::chrono::sys_seconds time);

}  // namespace tavrik_sign_core::x509
