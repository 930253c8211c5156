/*
 * Table tests for the CNPJ formatter and the CPF mask: a 14-byte CNPJ is punctuated and any other
 * length comes back as is, while an 11-byte CPF keeps bytes 3 to 8 and anything else becomes
 * "***".
 */
#include "core/x509/tax_ids.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tavrik_sign_core::x509 {
namespace {

// Lengths count bytes, and a cut inside a two-byte character leaves the input unformatted; with
// "é" at bytes 2 and 3, the cuts after bytes 2, 5, 8 and 12 all fall between characters.
TEST(TaxIds, FormatCnpj) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12345678000195", "12.345.678/0001-95"},
        {"1234567800019", "1234567800019"},
        {"123456780001955", "123456780001955"},
        {"", ""},
        {"1\xC3\xA9"
         "45678000195",
         "1\xC3\xA9"
         "45678000195"},  // cut at 2 inside "é"
        {"12\xC3\xA9"
         "5678000195",
         "12.\xC3\xA9"
         "5.678/0001-95"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(format_cnpj(input), expected) << input;
}

TEST(TaxIds, MaskCpf) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12345678909", "***.456.789-**"},
        {"1234567890", "***"},
        {"123456789012", "***"},
        {"", "***"},
        {"12\xC3\xA9"
         "4567890",
         "***"},  // cut at 3 inside "é"
        {"123\xC3\xA9"
         "567890",
         "***.\xC3\xA9"
         "5.678-**"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(mask_cpf(input), expected) << input;
}

}  // namespace
}  // namespace tavrik_sign_core::x509
