#pragma once

// Certificate times: reading the ASN.1 time texts and writing RFC 3339.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_sign_core::x509 {

// RFC 3339 in UTC with the offset "Z" and no fraction: 2029-03-02T23:59:38Z.
// Years outside 0..9999 carry a sign and at least four digits.
std::string format_rfc3339(std::chrono::sys_seconds time);

// The UTC time of a UTCTime (YYMMDDHHMMSS, years 1950 to 2049) or
// GeneralizedTime (YYYYMMDDHHMMSS with an optional fraction, which is
// dropped) text that ends in "Z" or a +HHMM/-HHMM offset; nothing for any
// other shape or an impossible date.
std::optional<std::chrono::sys_seconds> asn1_time_to_utc(std::string_view text, bool generalized);

// The range of times the agent handles: -9999-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z, both ends inclusive.
bool in_supported_range(std::chrono::sys_seconds time);

}  // namespace tavrik_sign_core::x509
