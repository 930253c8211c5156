#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tavrik_sign_core::pkcs11 {

struct Pkcs11ReturnValue {
    std::uint64_t value;
    std::string_view name;
    std::string_view description;
};

// Every defined return value below CKR_VENDOR_DEFINED, sorted by value.
std::span<const Pkcs11ReturnValue> pkcs11_return_values();

}  // namespace tavrik_sign_core::pkcs11
