#pragma once

// The one place the commands get their token provider from.

#include <filesystem>
#include <memory>
#include <vector>

#include "core/pkcs11/provider.hpp"

namespace tavrik_sign {

// Exactly the `--module` paths, in the order given, when there are any;
// otherwise discovery over the configured paths. Cannot fail: a bad module
// shows when it is loaded.
std::shared_ptr<tavrik_sign_core::pkcs11::Pkcs11Provider> make_signing_provider(
    const std::vector<std::filesystem::path>& module_args,
    const std::vector<std::filesystem::path>& configured_modules);

}  // namespace tavrik_sign
