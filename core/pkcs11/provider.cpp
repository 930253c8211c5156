#include "core/pkcs11/provider.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include "core/log/log.hpp"
#include "core/pkcs11/records.hpp"
#include "core/pkcs11/scan.hpp"
#include "core/pkcs11/secret_pin.hpp"
#include "core/pkcs11/sign.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

constexpr std::string_view kTarget = "tavrik_sign_core::pkcs11::provider";

// Marks the cache as poisoned when the section it guards is left by an
// exception, so that no later load trusts a half-updated cache.
class PoisonOnUnwind {
  public:
    explicit PoisonOnUnwind(bool& poisoned)
        : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
    PoisonOnUnwind(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
    ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > exceptions_)
            poisoned_ = true;
    }

  private:
    bool& poisoned_;
    int exceptions_;
};

}  // namespace

Pkcs11Provider::Pkcs11Provider(std::vector<ModuleEntry> found, std::vector<MissingModule> missing)
    : found_(std::move(found)), missing_(std::move(missing)) {}

std::string_view Pkcs11Provider::provider_kind() const {
    return "pkcs11";
}

Result<std::vector<CertificateRecord>> Pkcs11Provider::list_certificates() const {
    return pkcs11::list_certificates(*this);
}

Result<std::vector<CertificateSummary>> Pkcs11Provider::list_certificate_summaries() const {
    return pkcs11::list_certificate_summaries(*this);
}

Result<std::vector<std::uint8_t>> Pkcs11Provider::sign_with_token(
    const CertificateRecord& certificate, const SecretPin& pin,
    std::span<const std::uint8_t> data) const {
    return pkcs11::sign_on_token(*this, signing_, certificate, pin, data);
}

Result<SharedModule> Pkcs11Provider::open_module(const std::filesystem::path& path) const {
    // Held through loading, initialising, caching and the event: one module
    // is loaded at a time, and no path is loaded twice.
    std::lock_guard lock(contexts_.mutex);
    if (contexts_.poisoned)
        throw std::runtime_error("mutex de contextos");
    if (auto cached = contexts_.modules.find(path); cached != contexts_.modules.end()) {
        return cached->second;
    }
    PoisonOnUnwind poison(contexts_.poisoned);
    auto module = load_module_context(path);
    if (!module)
        return module;
    contexts_.modules.emplace(path, *module);
    log::emit(log::Level::Info, kTarget, "módulo PKCS#11 carregado",
              {{"module", display_path(path)}});
    return module;
}

std::shared_ptr<Pkcs11Provider> provider_from_discovery(
    const std::vector<std::filesystem::path>& config_paths, std::span<const KnownDriver> drivers) {
    auto found = discover_modules(config_paths, drivers);
    auto missing = missing_configured_modules(config_paths);
    return std::make_shared<Pkcs11Provider>(std::move(found), std::move(missing));
}

std::shared_ptr<Pkcs11Provider> provider_from_discovery(
    const std::vector<std::filesystem::path>& config_paths) {
    return provider_from_discovery(config_paths, platform_known_drivers());
}

std::shared_ptr<Pkcs11Provider> provider_from_paths(
    const std::vector<std::filesystem::path>& paths) {
    std::vector<ModuleEntry> found;
    found.reserve(paths.size());
    for (const auto& path : paths) found.push_back(ModuleEntry{path, module_label(path), false});
    return std::make_shared<Pkcs11Provider>(std::move(found), std::vector<MissingModule>{});
}

}  // namespace tavrik_sign_core::pkcs11
