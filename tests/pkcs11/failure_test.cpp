// How a failed PKCS#11 call reaches the user: the error kind and the detail
// text of each return value and calling failure.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/pkcs11/failure.hpp"

using namespace tavrik_sign_core;
using namespace tavrik_sign_core::pkcs11;

// Some return values map to dedicated kinds: TokenRemoved, PinIncorrect with final_try false, or
// PinLocked. Every other value becomes a generic error. Its text names the function without the
// 'C_' prefix, followed by the standard description, a symbolic name, a vendor-defined tag with
// the hex value, or 'Unknown error code' with the value in lowercase hex.
TEST(MapPkcs11Error, ReturnValuesAndCallingFailures) {
    // Builds a failure as if function fn had returned v, then maps it.
    auto rv = [](const char* fn, std::uint64_t v) {
        return map_pkcs11_error(Pkcs11Failure::returned(fn, v));
    };
    EXPECT_TRUE(rv("C_GetTokenInfo", 0xE0).is<err::TokenRemoved>());
    EXPECT_TRUE(rv("C_Sign", 0x32).is<err::TokenRemoved>());
    ASSERT_TRUE(rv("C_Login", 0xA0).is<err::PinIncorrect>());
    EXPECT_FALSE(rv("C_Login", 0xA0).get<err::PinIncorrect>()->final_try);
    EXPECT_TRUE(rv("C_Login", 0xA4).is<err::PinLocked>());

    struct Row {
        const char* function;
        std::uint64_t value;
        std::string message;
    };
    std::vector<Row> rows = {
        {"C_Login", 0xA2,
         "erro PKCS#11 em Login: The specified PIN is too long or too short. This return code "
         "only applies to functions which attempt to set a PIN."},
        {"C_Initialize", 0x5,
         "erro PKCS#11 em Initialize: Some horrible, unrecoverable error has occurred. In the "
         "worst case, it is possible that the function only partially succeeded, and that the "
         "computer and/or token is in an inconsistent state."},
        {"C_GetSlotList", 0x31,
         "erro PKCS#11 em GetSlotList: The token does not have sufficient memory to perform the "
         "requested function."},
        {"C_Sign", 0x80000001, "erro PKCS#11 em Sign: CKR_VENDOR_DEFINED(0x80000001)"},
        {"C_Sign", 0x1C0, "erro PKCS#11 em Sign: Unknown error code: 0x1c0"},
        {"C_Sign", 0x1A, "erro PKCS#11 em Sign: Unknown error code: 0x1a"},
        {"C_Login", 0x1B0, "erro PKCS#11 em Login: CKR_NEW_PIN_MODE"},
        {"C_Login", 0x1B1, "erro PKCS#11 em Login: CKR_NEXT_OTP"},
        {"C_Sign", 0x1B7,
         "erro PKCS#11 em Sign: The Cryptoki library could not load a dependent shared library."},
    };
    // Each row compares the full text from fmt_agent_error, so any change in wording shows up.
    for (const auto& row : rows) {
        EXPECT_EQ(fmt_agent_error(rv(row.function, row.value)), row.message) << row.value;
    }

    // A calling failure shows '-' in place of the function even when a name is given, and its text
    // comes from the failure kind. A missing symbol adds the symbol's name.
    auto calling = map_pkcs11_error(Pkcs11Failure::calling("C_Sign", CallingFailure::NullFunction));
    EXPECT_EQ(fmt_agent_error(calling), "erro PKCS#11 em -: Calling a NULL function pointer");
    auto symbol = map_pkcs11_error(
        Pkcs11Failure::calling("", CallingFailure::MissingSymbol, "C_GetFunctionList"));
    EXPECT_EQ(fmt_agent_error(symbol),
              "erro PKCS#11 em -: Missing PKCS#11 symbol: C_GetFunctionList");
}
