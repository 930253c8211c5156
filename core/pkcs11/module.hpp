#pragma once

// One loaded PKCS#11 module and the one way in which the agent calls it: every
// call names the function-list entry it goes through, so that a missing entry
// is refused before the call and a failure always carries the function's name.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/pkcs11/cryptoki.hpp"
#include "core/pkcs11/failure.hpp"
#include "core/platform/dynlib.hpp"

namespace tavrik_sign_core::pkcs11 {

// The function list a module handed out, held in the newest layout; the entries
// that the module's own (older) layout lacks stay null.
class FunctionTable {
  public:
    explicit FunctionTable(const CK_FUNCTION_LIST& list);
    explicit FunctionTable(const CK_FUNCTION_LIST_3_0& list);
    explicit FunctionTable(const CK_FUNCTION_LIST_3_2& list);

    const CK_FUNCTION_LIST_3_2& entries() const { return entries_; }
    // The version the list declares about itself.
    CK_VERSION version() const { return entries_.version; }

  private:
    CK_FUNCTION_LIST_3_2 entries_{};
};

// One entry of the function list together with its PKCS#11 name.
template <auto Entry>
struct Function {
    std::string_view name;
};

// fn::C_GetSlotList, fn::C_Login, ...: every entry of the newest layout.
namespace fn {
#define TAVRIK_CK_FUNCTION_NAME(name, params) \
    inline constexpr Function<&CK_FUNCTION_LIST_3_2::name> name{#name};
TAVRIK_CK_FUNCTIONS_2_40(TAVRIK_CK_FUNCTION_NAME)
TAVRIK_CK_FUNCTIONS_3_0(TAVRIK_CK_FUNCTION_NAME)
TAVRIK_CK_FUNCTIONS_3_2(TAVRIK_CK_FUNCTION_NAME)
#undef TAVRIK_CK_FUNCTION_NAME
}  // namespace fn

// Calls one entry and hands back whatever it returned, or the calling-code
// failure when the module left that entry null.
template <auto Entry, class... Args>
std::expected<CK_RV, Pkcs11Failure> invoke(const FunctionTable& table, Function<Entry> function,
                                           Args&&... args) {
    auto entry = table.entries().*Entry;
    if (entry == nullptr) {
        return std::unexpected(Pkcs11Failure::calling(function.name, CallingFailure::NullFunction));
    }
    return entry(std::forward<Args>(args)...);
}

// As `invoke`, for the calls where anything but CKR_OK is a failure.
template <auto Entry, class... Args>
std::expected<void, Pkcs11Failure> call(const FunctionTable& table, Function<Entry> function,
                                        Args&&... args) {
    auto rv = invoke(table, function, std::forward<Args>(args)...);
    if (!rv)
        return std::unexpected(std::move(rv.error()));
    if (*rv != CKR_OK)
        return std::unexpected(Pkcs11Failure::returned(function.name, *rv));
    return {};
}

// The most memory set aside on a module's word: for one attribute value, one
// signature, the slot list or one search's handles. No token's real answer
// comes near it; a larger one is a driver fault, and allocating it would end
// the process.
inline constexpr std::size_t kMaxModuleBufferBytes = 16 * 1024 * 1024;

// A loaded, bound and initialised module. Shared between the provider's cache
// and the operations using it; the last owner unloads the library. C_Finalize
// is never called: another user of the same library in this process (or a
// second cache entry reaching it by another path) may still rely on it.
class ModuleContext {
  public:
    ModuleContext(platform::DynamicLibrary library, FunctionTable functions)
        : library_(std::move(library)), functions_(functions) {}
    ModuleContext(const ModuleContext&) = delete;
    ModuleContext& operator=(const ModuleContext&) = delete;

    const FunctionTable& functions() const { return functions_; }
    CK_VERSION version() const { return functions_.version(); }

    template <auto Entry, class... Args>
    std::expected<CK_RV, Pkcs11Failure> invoke(Function<Entry> function, Args&&... args) const {
        return pkcs11::invoke(functions_, function, std::forward<Args>(args)...);
    }
    template <auto Entry, class... Args>
    std::expected<void, Pkcs11Failure> call(Function<Entry> function, Args&&... args) const {
        return pkcs11::call(functions_, function, std::forward<Args>(args)...);
    }

  private:
    platform::DynamicLibrary library_;  // first member: unloaded after everything else
    FunctionTable functions_;
};

using SharedModule = std::shared_ptr<const ModuleContext>;

// Loads the library at `path`, binds its function list (the default interface
// of version 3 or later when it offers one, else C_GetFunctionList) and
// initialises it for operating-system locking. Every failure is ModuleLoad,
// and leaves nothing loaded.
Result<SharedModule> load_module_context(const std::filesystem::path& path);

// A module path as text for reports and events: invalid UTF-8 becomes U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace tavrik_sign_core::pkcs11
