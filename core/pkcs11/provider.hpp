#pragma once

// The agent's only way to reach tokens. `SigningProvider` is what the sign
// command and the signing flow see; `Pkcs11Provider` is its one implementation,
// holding the modules to try, the cache of the modules it has loaded and the
// lock that keeps signings from overlapping.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/pkcs11/discovery.hpp"
#include "core/pkcs11/module.hpp"
#include "core/pkcs11/module_cache.hpp"

namespace tavrik_sign_core::pkcs11 {

struct CertificateRecord;
struct CertificateSummary;
class SecretPin;

class SigningProvider {
  public:
    virtual ~SigningProvider() = default;

    // A static text naming the kind of provider.
    virtual std::string_view provider_kind() const = 0;
    // Every certificate with a usable private key on every reachable token,
    // sorted. Blocks for as long as the tokens take.
    virtual Result<std::vector<CertificateRecord>> list_certificates() const = 0;
    // The signature of `data` made with the key of `certificate`. Blocks for
    // as long as the token takes.
    virtual Result<std::vector<std::uint8_t>> sign_with_token(
        const CertificateRecord& certificate, const SecretPin& pin,
        std::span<const std::uint8_t> data) const = 0;
};

class Pkcs11Provider final : public SigningProvider {
  public:
    Pkcs11Provider(std::vector<ModuleEntry> found, std::vector<MissingModule> missing);
    Pkcs11Provider(const Pkcs11Provider&) = delete;
    Pkcs11Provider& operator=(const Pkcs11Provider&) = delete;

    std::string_view provider_kind() const override;
    Result<std::vector<CertificateRecord>> list_certificates() const override;
    // The summaries of those records, for a listing that shows no more.
    Result<std::vector<CertificateSummary>> list_certificate_summaries() const;
    Result<std::vector<std::uint8_t>> sign_with_token(
        const CertificateRecord& certificate, const SecretPin& pin,
        std::span<const std::uint8_t> data) const override;

    // The modules to try, in the order the scan visits them.
    const std::vector<ModuleEntry>& found() const { return found_; }
    // Configured module paths that are not existing files.
    const std::vector<MissingModule>& missing() const { return missing_; }

    // The module for `path` from the provider's cache (ModuleCache::open).
    Result<SharedModule> open_module(const std::filesystem::path& path) const {
        return modules_.open(path);
    }

  private:
    std::vector<ModuleEntry> found_;
    std::vector<MissingModule> missing_;
    ModuleCache modules_;
    // Held for the whole of one signing, across all modules. Poisoning is not
    // modelled for it: a signing after one that ended abnormally goes ahead.
    mutable std::mutex signing_;
};

// The modules that discovery finds for `config_paths` (environment, agent.toml
// paths, then the known drivers), and the configured paths that are missing.
std::shared_ptr<Pkcs11Provider> provider_from_discovery(
    const std::vector<std::filesystem::path>& config_paths);
std::shared_ptr<Pkcs11Provider> provider_from_discovery(
    const std::vector<std::filesystem::path>& config_paths, std::span<const KnownDriver> drivers);

// One entry per `--module` path, in order, unchanged: nothing is checked,
// expanded, canonicalised or de-duplicated here; a bad path fails when loaded.
std::shared_ptr<Pkcs11Provider> provider_from_paths(
    const std::vector<std::filesystem::path>& paths);

}  // namespace tavrik_sign_core::pkcs11
