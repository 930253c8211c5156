#pragma once

// Shared pieces of the scan tests: the committed test certificates and a
// look at the captured log lines.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/pkcs11/records.hpp"

namespace tavrik_sign_core::pkcs11::testing {

inline std::vector<std::uint8_t> test_certificate(std::string_view name) {
    std::ifstream in(std::filesystem::path(TAVRIK_TEST_DATA_DIR) / "certs" / name,
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::size_t lines_containing(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

inline const Pkcs11KeyLocation& where(const CertificateRecord& record) {
    return std::get<Pkcs11KeyLocation>(record.location);
}

}  // namespace tavrik_sign_core::pkcs11::testing
