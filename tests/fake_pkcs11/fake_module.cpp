// The fake module's exported entry points and the function lists it hands
// out. Which entry points a build exports is fixed at compile time (one
// library per combination, see CMakeLists.txt); everything else is read from
// the State at the time of each call.

#include <type_traits>

#include "tests/fake_pkcs11/fake_internal.hpp"

#ifndef TAVRIK_FAKE_EXPORTS_GET_INTERFACE
// Unless the build defines these, a library exports both the 2.x entry point and the 3.0 interface
// entry points.
#define TAVRIK_FAKE_EXPORTS_GET_INTERFACE 1
#endif
#ifndef TAVRIK_FAKE_EXPORTS_GET_FUNCTION_LIST
#define TAVRIK_FAKE_EXPORTS_GET_FUNCTION_LIST 1
#endif

// C linkage and default visibility keep the exported names unmangled and visible to the loader's
// symbol lookup.
#define TAVRIK_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fake_pkcs11 {

namespace {

// The one lock behind lock_module, taken by every function the lists point to.
std::mutex g_module_mutex;

// Built on first use from the environment's scenario and then shared: state() and the exported
// accessor both return this object, which FakeModule overwrites when it starts fresh.
State& the_state() {
    static State instance = scenario_from_environment();
    return instance;
}

// The lists handed out last; they must stay valid while the agent uses them.
ck::CK_FUNCTION_LIST g_list_2_40{};
// Kept apart from g_list_2_40, which has the same type, so that the interface path and
// C_GetFunctionList never rebuild the list that the other one handed out.
ck::CK_FUNCTION_LIST g_interface_list_2_x{};
ck::CK_FUNCTION_LIST_3_0 g_list_3_0{};
ck::CK_FUNCTION_LIST_3_2 g_list_3_2{};
ck::CK_INTERFACE g_interface{};
ck::CK_CHAR g_interface_name[] = "PKCS 11";

// Every list type except the 2.40 one carries the 3.0 interface entries.
template <class List>
constexpr bool kHas30 = !std::is_same_v<List, ck::CK_FUNCTION_LIST>;

// Declared ahead because build stores these functions in the lists.
ck::CK_RV get_function_list(ck::CK_FUNCTION_LIST_PTR_PTR list);
ck::CK_RV get_interface_list(ck::CK_INTERFACE_PTR interfaces, ck::CK_ULONG_PTR count);
ck::CK_RV get_interface(ck::CK_UTF8CHAR_PTR name, ck::CK_VERSION_PTR version,
                        ck::CK_INTERFACE_PTR_PTR interface, ck::CK_FLAGS flags);

// These X-macro bodies work as a pair. The first sets an implemented entry to its impl function,
// and the second clears any entry named in Config::null_entries.
#define TAVRIK_FAKE_FILL(name, params) list.name = impl::name;
#define TAVRIK_FAKE_NULL(name, params) \
    if (null.contains(#name))          \
        list.name = nullptr;

// Zeroing first leaves every unimplemented entry null. Clearing runs after filling, so a name in
// null_entries wins over the fake's own implementation. The list is rebuilt in place on each
// request, so a pointer handed out earlier keeps its address but sees the current configuration.
template <class List>
List& build(List& list, ck::CK_VERSION version) {
    list = List{};
    list.version = version;
    TAVRIK_FAKE_IMPLEMENTED(TAVRIK_FAKE_FILL)
    list.C_GetFunctionList = get_function_list;
    const auto& null = the_state().config.null_entries;
    TAVRIK_CK_FUNCTIONS_2_40(TAVRIK_FAKE_NULL)
    if constexpr (kHas30<List>) {
        list.C_GetInterfaceList = get_interface_list;
        list.C_GetInterface = get_interface;
        TAVRIK_CK_FUNCTIONS_3_0(TAVRIK_FAKE_NULL)
    }
    if constexpr (std::is_same_v<List, ck::CK_FUNCTION_LIST_3_2>) {
        TAVRIK_CK_FUNCTIONS_3_2(TAVRIK_FAKE_NULL)
    }
    return list;
}

#undef TAVRIK_FAKE_FILL
#undef TAVRIK_FAKE_NULL

// The list behind the default interface, in the layout its version calls for.
void* default_interface_list() {
    // For example, version 2.40 takes the 2.x layout, 3.1 the 3.0 layout, and 3.2 or 4.0 the 3.2
    // layout.
    ck::CK_VERSION version = the_state().config.interface_version;
    if (version.major < 3)
        return &build(g_interface_list_2_x, version);
    if (version.major == 3 && version.minor < 2)
        return &build(g_list_3_0, version);
    return &build(g_list_3_2, version);
}

ck::CK_RV get_function_list(ck::CK_FUNCTION_LIST_PTR_PTR list) {
    auto guard = lock_module();
    // This call does not require C_Initialize, since a caller needs the list to reach C_Initialize
    // at all.
    if (auto forced = enter("C_GetFunctionList", false))
        return *forced;
    if (list == nullptr)
        return ck::CKR_ARGUMENTS_BAD;
    *list = &build(g_list_2_40, the_state().config.function_list_version);
    return ck::CKR_OK;
}

ck::CK_RV get_interface_list(ck::CK_INTERFACE_PTR interfaces, ck::CK_ULONG_PTR count) {
    auto guard = lock_module();
    if (auto forced = enter("C_GetInterfaceList", false))
        return *forced;
    if (count == nullptr)
        return ck::CKR_ARGUMENTS_BAD;
    // This follows the standard two-call protocol over at most one interface. A null buffer asks
    // for the count, and a buffer that is too short gets CKR_BUFFER_TOO_SMALL with the count
    // needed.
    ck::CK_ULONG available = the_state().config.deliver_interface ? 1 : 0;
    if (interfaces == nullptr) {
        *count = available;
        return ck::CKR_OK;
    }
    if (*count < available) {
        *count = available;
        return ck::CKR_BUFFER_TOO_SMALL;
    }
    *count = available;
    if (available == 1)
        interfaces[0] = {g_interface_name, default_interface_list(), 0};
    return ck::CKR_OK;
}

ck::CK_RV get_interface(ck::CK_UTF8CHAR_PTR name, ck::CK_VERSION_PTR version,
                        ck::CK_INTERFACE_PTR_PTR interface, ck::CK_FLAGS flags) {
    auto guard = lock_module();
    // Recorded before any forced return, so a test also sees requests it made fail. Only whether
    // name and version were null is kept, with the flags.
    the_state().record.interface_requests.push_back({name == nullptr, version == nullptr, flags});
    if (auto forced = enter("C_GetInterface", false))
        return *forced;
    if (interface == nullptr)
        return ck::CKR_ARGUMENTS_BAD;
    if (!the_state().config.deliver_interface) {
        *interface = nullptr;
        return ck::CKR_OK;
    }
    // The static g_interface keeps the returned pointer valid after the call ends.
    g_interface = {g_interface_name, default_interface_list(), 0};
    *interface = &g_interface;
    return ck::CKR_OK;
}

}  // namespace

State& state() {
    return the_state();
}

std::unique_lock<std::mutex> lock_module() {
    return std::unique_lock(g_module_mutex);
}

// The call is recorded and counted first, so forced and refused calls appear in the record too. A
// forced return takes precedence over the initialisation check. With after_calls 2, calls 1 and 2
// run normally and every call from 3 on answers the forced value. The counts live in Runtime, so
// C_Finalize restarts them.
std::optional<ck::CK_RV> enter(std::string_view function, bool needs_initialize) {
    State& s = the_state();
    s.record.calls.emplace_back(function);
    auto count = ++s.runtime.call_counts[std::string(function)];
    if (auto forced = s.config.returns.find(function); forced != s.config.returns.end()) {
        if (count > forced->second.after_calls)
            return forced->second.rv;
    }
    if (needs_initialize && !s.runtime.initialized)
        return ck::CKR_CRYPTOKI_NOT_INITIALIZED;
    return std::nullopt;
}

}  // namespace fake_pkcs11

// FakeModule looks this accessor up by name to reach the state.
TAVRIK_FAKE_EXPORT fake_pkcs11::State* tavrik_fake_pkcs11_state() {
    return &fake_pkcs11::the_state();
}

#if TAVRIK_FAKE_EXPORTS_GET_FUNCTION_LIST
TAVRIK_FAKE_EXPORT tavrik_sign_core::pkcs11::CK_RV C_GetFunctionList(
    tavrik_sign_core::pkcs11::CK_FUNCTION_LIST_PTR_PTR list) {
    return fake_pkcs11::get_function_list(list);
}
#endif

#if TAVRIK_FAKE_EXPORTS_GET_INTERFACE
TAVRIK_FAKE_EXPORT tavrik_sign_core::pkcs11::CK_RV C_GetInterfaceList(
    tavrik_sign_core::pkcs11::CK_INTERFACE_PTR interfaces,
    tavrik_sign_core::pkcs11::CK_ULONG_PTR count) {
    return fake_pkcs11::get_interface_list(interfaces, count);
}

TAVRIK_FAKE_EXPORT tavrik_sign_core::pkcs11::CK_RV C_GetInterface(
    tavrik_sign_core::pkcs11::CK_UTF8CHAR_PTR name,
    tavrik_sign_core::pkcs11::CK_VERSION_PTR version,
    tavrik_sign_core::pkcs11::CK_INTERFACE_PTR_PTR interface,
    tavrik_sign_core::pkcs11::CK_FLAGS flags) {
    return fake_pkcs11::get_interface(name, version, interface, flags);
}
#endif
