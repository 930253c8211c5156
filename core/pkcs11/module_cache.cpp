#include "core/pkcs11/module_cache.hpp"

#include <exception>
#include <stdexcept>

#include "core/log/log.hpp"
#include "core/pkcs11/log_target.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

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

Result<SharedModule> ModuleCache::open(const std::filesystem::path& path) const {
    // Held through loading, initialising, caching and the event: one module
    // is loaded at a time, and no path is loaded twice.
    std::lock_guard lock(mutex_);
    if (poisoned_)
        throw std::runtime_error("mutex de contextos");
    if (auto cached = modules_.find(path); cached != modules_.end())
        return cached->second;
    PoisonOnUnwind poison(poisoned_);
    auto module = load_module_context(path);
    if (!module)
        return module;
    modules_.emplace(path, *module);
    log::emit(log::Level::Info, kLogTarget, "módulo PKCS#11 carregado",
              {{"module", display_path(path)}});
    return module;
}

}  // namespace tavrik_sign_core::pkcs11
