/*
 * Turns failed PKCS#11 calls into detail texts and into AgentError values. A return value is
 * described through a lookup table, or through a hex form when it is vendor-defined or unknown; a
 * calling-code failure gets a fixed text per cause. map_pkcs11_error then chooses a specific error
 * for removed tokens and PIN problems, and a generic Pkcs11 error for everything else.
 */
#include "core/pkcs11/failure.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/pkcs11/return_values.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

// These are the return codes that map_pkcs11_error turns into specific errors; kCkrVendorDefined
// is the lower bound of the vendor range.
constexpr std::uint64_t kCkrDeviceRemoved = 0x32;
constexpr std::uint64_t kCkrPinIncorrect = 0xA0;
constexpr std::uint64_t kCkrPinLocked = 0xA4;
constexpr std::uint64_t kCkrTokenNotPresent = 0xE0;
constexpr std::uint64_t kCkrVendorDefined = 0x80000000;

// "C_Login" as the failures name it: "Login".
std::string_view short_name(std::string_view function) {
    // A name without the prefix passes through unchanged.
    if (function.starts_with("C_"))
        function.remove_prefix(2);
    return function;
}

}  // namespace

std::string pkcs11_rv_detail(std::uint64_t rv) {
    if (rv >= kCkrVendorDefined)
        return fmt::format("CKR_VENDOR_DEFINED({:#x})", rv);
    auto table = pkcs11_return_values();
    // The binary search needs the table sorted by ascending value. A value that falls between rows
    // lands on a larger row and fails the equality test below.
    auto it = std::lower_bound(
        table.begin(), table.end(), rv,
        [](const Pkcs11ReturnValue& row, std::uint64_t v) { return row.value < v; });
    if (it != table.end() && it->value == rv)
        return std::string(it->description);
    return fmt::format("Unknown error code: {:#x}", rv);
}

std::string calling_failure_detail(CallingFailure cause, std::string_view text) {
    switch (cause) {
        case CallingFailure::NullFunction:
            return "Calling a NULL function pointer";
        case CallingFailure::MissingSymbol:
            return fmt::format("Missing PKCS#11 symbol: {}", text);
        case CallingFailure::FeatureNotSupported:
            return "Feature not supported";
        case CallingFailure::IntegerConversion:
            return fmt::format("Conversion between integers failed ({})", text);
        case CallingFailure::SliceToArray:
            return fmt::format("Error converting slice to array ({})", text);
        case CallingFailure::ParseInteger:
            return fmt::format("Error parsing string as integer ({})", text);
        case CallingFailure::InvalidUtf8:
            return fmt::format("Invalid UTF-8 ({})", text);
        case CallingFailure::InteriorNul:
            return fmt::format("An interior nul byte was found ({})", text);
        case CallingFailure::UnexpectedOption:
            return "The value is not one of the expected options";
        case CallingFailure::PinNotSet:
            return "Pin has not been set before trying to log in";
        case CallingFailure::ModuleFault:
            return fmt::format("Module fault: {}", text);
    }
    // Reached only for a value outside the enumerators.
    return "Feature not supported";
}

std::string describe_pkcs11_failure(const Pkcs11Failure& failure) {
    if (!failure.is_return_value)
        return calling_failure_detail(failure.cause, failure.text);
    return fmt::format("Function::{}: PKCS11 error: {}", short_name(failure.function),
                       pkcs11_rv_detail(failure.rv));
}

AgentError map_pkcs11_error(Pkcs11Failure failure, bool final_try) {
    const std::string_view function = short_name(failure.function);
    if (!failure.is_return_value) {
        // A module's own fault is told by the call that met it; the calling
        // code's failures name no function.
        std::string named =
            failure.cause == CallingFailure::ModuleFault ? std::string(function) : "-";
        return err::Pkcs11{std::move(named), calling_failure_detail(failure.cause, failure.text)};
    }
    switch (failure.rv) {
        case kCkrDeviceRemoved:
        // A removed device and an absent token both read as a removed token.
        case kCkrTokenNotPresent:
            return err::TokenRemoved{};
        case kCkrPinIncorrect:
            // final_try is passed on only for an incorrect PIN; the other mappings ignore it.
            return err::PinIncorrect{final_try};
        case kCkrPinLocked:
            return err::PinLocked{};
        default:
            break;
    }
    // Every other code keeps the function's short name together with the detail text for its
    // value.
    return err::Pkcs11{std::string(function), pkcs11_rv_detail(failure.rv)};
}

}  // namespace tavrik_sign_core::pkcs11
