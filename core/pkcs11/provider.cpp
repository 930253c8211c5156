/*
 * Implements Pkcs11Provider by handing its module cache and found list to free functions, so
 * listing and signing share one set of loaded modules. Signing also passes the signing mutex along
 * to sign_on_token. The factories build a provider either from discovery, with absent configured
 * paths reported as missing, or straight from explicit paths.
 */
#include "core/pkcs11/provider.hpp"

#include <utility>

#include "core/pkcs11/records.hpp"
#include "core/pkcs11/scan.hpp"
#include "core/pkcs11/secret_pin.hpp"
#include "core/pkcs11/sign.hpp"

namespace tavrik_sign_core::pkcs11 {

Pkcs11Provider::Pkcs11Provider(std::vector<ModuleEntry> found, std::vector<MissingModule> missing)
    : found_(std::move(found)), missing_(std::move(missing)) {}

std::string_view Pkcs11Provider::provider_kind() const {
    return "pkcs11";
}

Result<std::vector<CertificateRecord>> Pkcs11Provider::list_certificates() const {
    return pkcs11::list_certificates(modules_, found_);
}

Result<std::vector<CertificateSummary>> Pkcs11Provider::list_certificate_summaries() const {
    return pkcs11::list_certificate_summaries(modules_, found_);
}

Result<std::vector<std::uint8_t>> Pkcs11Provider::sign_with_token(
    const CertificateRecord& certificate, const SecretPin& pin,
    std::span<const std::uint8_t> data) const {
    return pkcs11::sign_on_token(modules_, signing_, certificate, pin, data);
}

std::shared_ptr<Pkcs11Provider> provider_from_discovery(
    const std::vector<std::filesystem::path>& config_paths, std::span<const KnownDriver> drivers) {
    // Both lists are derived from the same config_paths independently; the missing list does not
    // filter the found one.
    auto found = discover_modules(config_paths, drivers);
    auto missing = missing_configured_modules(config_paths);
    return std::make_shared<Pkcs11Provider>(std::move(found), std::move(missing));
}

std::shared_ptr<Pkcs11Provider> provider_from_discovery(
    const std::vector<std::filesystem::path>& config_paths) {
    // This overload supplies the platform's built-in driver list.
    return provider_from_discovery(config_paths, platform_known_drivers());
}

std::shared_ptr<Pkcs11Provider> provider_from_paths(
    const std::vector<std::filesystem::path>& paths) {
    std::vector<ModuleEntry> found;
    found.reserve(paths.size());
    // The name comes from the path alone via module_label; the path is stored as given.
    for (const auto& path : paths) found.push_back(ModuleEntry{path, module_label(path), false});
    return std::make_shared<Pkcs11Provider>(std::move(found), std::vector<MissingModule>{});
}

}  // namespace tavrik_sign_core::pkcs11
