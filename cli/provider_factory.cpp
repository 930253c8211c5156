/*
 * Explicit module paths, when any are given, replace the configured ones entirely; otherwise the
 * configured paths feed discovery.
 */
#include "cli/provider_factory.hpp"

namespace tavrik_sign {

std::shared_ptr<tavrik_sign_core::pkcs11::Pkcs11Provider> make_signing_provider(
    const std::vector<std::filesystem::path>& module_args,
    const std::vector<std::filesystem::path>& configured_modules) {
    namespace pkcs11 = tavrik_sign_core::pkcs11;
    if (!module_args.empty())
        return pkcs11::provider_from_paths(module_args);
    return pkcs11::provider_from_discovery(configured_modules);
}

}  // namespace tavrik_sign
