#include "core/pkcs11/module.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <type_traits>

#include "core/util/utf8.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

// Older layouts are prefixes of the newest one (checked in cryptoki.hpp), so
// their bytes land on the same entries and the rest stays null.
template <class List>
void copy_prefix(CK_FUNCTION_LIST_3_2& into, const List& list) {
    static_assert(std::is_trivially_copyable_v<List> && sizeof(List) <= sizeof(into));
    std::memcpy(&into, &list, sizeof(List));
}

constexpr std::string_view kLoaderPrefix = "Unable to load the PKCS#11 library";

std::string loader_detail(const platform::LibraryLoadError& error) {
    if (!error.system_reported) {
        return fmt::format("{} ({} failed, but system did not report the error)", kLoaderPrefix,
                           error.call);
    }
    return fmt::format("{} ({} failed)", kLoaderPrefix, error.call);
}

template <class Entry>
Entry entry_point(const platform::DynamicLibrary& library, const char* name) {
    return reinterpret_cast<Entry>(library.symbol(name));
}

// The default interface, when the module offers one of version 3 or later.
// Fails with the load detail when C_GetInterface itself fails.
std::expected<std::optional<FunctionTable>, std::string> bind_interface(
    CK_C_GetInterface get_interface) {
    CK_INTERFACE_PTR interface = nullptr;
    CK_RV rv = get_interface(nullptr, nullptr, &interface, 0);
    if (rv != CKR_OK)
        return std::unexpected(
            describe_pkcs11_failure(Pkcs11Failure::returned("C_GetInterface", rv)));
    if (interface == nullptr || interface->pFunctionList == nullptr)
        return std::nullopt;
    // Every layout begins with the version of the list, which tells the layout.
    const void* list = interface->pFunctionList;
    CK_VERSION version = *static_cast<const CK_VERSION*>(list);
    if (version.major < 3)
        return std::nullopt;
    if (version.major == 3 && version.minor < 2) {
        return FunctionTable(*static_cast<const CK_FUNCTION_LIST_3_0*>(list));
    }
    return FunctionTable(*static_cast<const CK_FUNCTION_LIST_3_2*>(list));
}

std::expected<FunctionTable, std::string> bind_functions(const platform::DynamicLibrary& library) {
    if (auto get_interface = entry_point<CK_C_GetInterface>(library, "C_GetInterface")) {
        auto bound = bind_interface(get_interface);
        if (!bound)
            return std::unexpected(std::move(bound.error()));
        if (*bound)
            return **bound;
    }
    auto get_function_list = entry_point<CK_C_GetFunctionList>(library, "C_GetFunctionList");
    if (get_function_list == nullptr) {
        return std::unexpected(
            calling_failure_detail(CallingFailure::MissingSymbol, "C_GetFunctionList"));
    }
    CK_FUNCTION_LIST_PTR list = nullptr;
    CK_RV rv = get_function_list(&list);
    if (rv != CKR_OK)
        return std::unexpected(
            describe_pkcs11_failure(Pkcs11Failure::returned("C_GetFunctionList", rv)));
    // A module that reports success without a list offers no entries at all;
    // the missing C_Initialize then fails the load.
    if (list == nullptr)
        return FunctionTable(CK_FUNCTION_LIST{});
    return FunctionTable(*list);
}

std::expected<void, std::string> initialise(const FunctionTable& functions) {
    // No mutex callbacks: the module is to use the operating system's locking,
    // as the agent calls it from several threads.
    CK_C_INITIALIZE_ARGS args{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    auto rv = invoke(functions, fn::C_Initialize, &args);
    if (!rv)
        return std::unexpected(calling_failure_detail(rv.error().cause, rv.error().text));
    // Another user of the same library (or the same library reached through a
    // second path) initialised it already; it is just as usable.
    if (*rv != CKR_OK && *rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        return std::unexpected(
            describe_pkcs11_failure(Pkcs11Failure::returned(fn::C_Initialize.name, *rv)));
    }
    return {};
}

}  // namespace

FunctionTable::FunctionTable(const CK_FUNCTION_LIST& list) {
    copy_prefix(entries_, list);
}
FunctionTable::FunctionTable(const CK_FUNCTION_LIST_3_0& list) {
    copy_prefix(entries_, list);
}
FunctionTable::FunctionTable(const CK_FUNCTION_LIST_3_2& list) {
    copy_prefix(entries_, list);
}

std::string display_path(const std::filesystem::path& path) {
    return util::utf8_lossy(path.string());
}

Result<SharedModule> load_module_context(const std::filesystem::path& path) {
    auto load_failure = [&](std::string detail) {
        return fail(err::ModuleLoad{display_path(path), std::move(detail)});
    };
    auto library = platform::DynamicLibrary::open(path);
    if (!library)
        return load_failure(loader_detail(library.error()));
    auto functions = bind_functions(*library);
    if (!functions)
        return load_failure(std::move(functions.error()));
    if (auto initialised = initialise(*functions); !initialised) {
        return load_failure(std::move(initialised.error()));
    }
    return std::make_shared<const ModuleContext>(std::move(*library), *functions);
}

}  // namespace tavrik_sign_core::pkcs11
