#pragma once

#include <string_view>

namespace tavrik_sign_core::pkcs11 {

// Every event of loading modules, the scan and the signing is logged under
// this target, the name a log filter gives them.
inline constexpr std::string_view kLogTarget = "tavrik_sign_core::pkcs11::provider";

}  // namespace tavrik_sign_core::pkcs11
