#pragma once

// The modules loaded so far: each path is loaded, bound and initialised once,
// and stays so for the cache's life, shared by every operation that uses it.

#include <filesystem>
#include <map>
#include <mutex>

#include "core/error.hpp"
#include "core/pkcs11/module.hpp"

namespace tavrik_sign_core::pkcs11 {

class ModuleCache {
  public:
    ModuleCache() = default;
    ModuleCache(const ModuleCache&) = delete;
    ModuleCache& operator=(const ModuleCache&) = delete;

    // The loaded, bound and initialised module for `path`, loading it on first
    // use; its only error is ModuleLoad. A path that failed is tried afresh
    // next time. One module is loaded at a time: the cache's lock is held
    // across a first use's loading, binding and C_Initialize. Throws
    // std::runtime_error once an earlier load ended by an exception while it
    // held the cache.
    Result<SharedModule> open(const std::filesystem::path& path) const;

  private:
    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;  // guarded by mutex_
    // Keys compare component by component; entries are only ever added.
    mutable std::map<std::filesystem::path, SharedModule> modules_;  // guarded by mutex_
};

}  // namespace tavrik_sign_core::pkcs11
