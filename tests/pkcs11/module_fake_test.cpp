// Loading, binding and initialising modules through the provider, against the
// fake module's builds.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/pkcs11/provider.hpp"
#include "tests/fake_pkcs11/fake_control.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

using fake_pkcs11::FakeModule;
using tavrik_test::LogCapture;
using tavrik_test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The detail expected whenever the fake is forced to answer CKR_GENERAL_ERROR.
constexpr const char* kGeneralError =
    "Some horrible, unrecoverable error has occurred. In the worst case, it is possible that the "
    "function only partially succeeded, and that the computer and/or token is in an inconsistent "
    "state.";

// A provider that knows only this one path.
std::shared_ptr<Pkcs11Provider> provider_for(const std::filesystem::path& path) {
    return provider_from_paths({path});
}

// Keeps only the 'module loaded' log lines. That event appears on a successful load but not on a
// cache hit or a failure.
std::vector<std::string> loaded_events(const LogCapture& log) {
    std::vector<std::string> events;
    for (const auto& line : log.lines()) {
        if (line.find("módulo PKCS#11 carregado") != std::string::npos)
            events.push_back(line);
    }
    return events;
}

struct BindingCase {
    const char* name;
    const char* module;
    std::function<void(FakeModule&)> setup;
    std::vector<std::string> calls;
    CK_VERSION version;
    bool interface_entries;  // whether the bound table holds the 3.0 entries
};

class Binding : public ::testing::TestWithParam<BindingCase> {};

// The provider calls C_GetInterface with a null name, a null version and zero flags. It falls back
// to C_GetFunctionList when no interface of version 3 or later comes back. It then calls
// C_Initialize exactly once, with CKF_OS_LOCKING_OK, null mutex callbacks and a null reserved
// pointer.
TEST_P(Binding, TakesTheRightListAndInitialisesForOsLocking) {
    const BindingCase& c = GetParam();
    FakeModule fake(c.module);
    c.setup(fake);
    auto provider = provider_for(fake.path());

    auto module = provider->open_module(fake.path());

    ASSERT_TRUE(module.has_value()) << fmt_agent_error(module.error());
    EXPECT_EQ(fake.record().calls, c.calls);
    EXPECT_EQ((*module)->version().major, c.version.major);
    EXPECT_EQ((*module)->version().minor, c.version.minor);
    EXPECT_EQ((*module)->functions().entries().C_GetInterface != nullptr, c.interface_entries);
    for (const auto& request : fake.record().interface_requests) {
        EXPECT_TRUE(request.name_null && request.version_null && request.flags == 0);
    }
    ASSERT_EQ(fake.record().initialize_calls.size(), 1u);
    const auto& init = fake.record().initialize_calls[0];
    EXPECT_TRUE(init.args_given && init.mutex_callbacks_null && init.reserved_null);
    EXPECT_EQ(init.flags, CKF_OS_LOCKING_OK);
    // The bound list is the one the module handed out: calls reach the module.
    CK_ULONG count = 0;
    // A call through the bound table must succeed against the fake.
    EXPECT_TRUE((*module)->call(fn::C_GetSlotList, CK_TRUE, nullptr, &count).has_value());
}

// Interface versions 3.0, 3.1 and 3.2 keep the interface table. A 2.40 interface, no interface at
// all, or a build exporting only C_GetFunctionList all bind through C_GetFunctionList at version
// 2.40, without the 3.0 entries.
INSTANTIATE_TEST_SUITE_P(
    Pkcs11, Binding,
    ::testing::Values(BindingCase{"Interface30",
                                  TAVRIK_FAKE_PKCS11_MODULE,
                                  [](FakeModule&) {},
                                  {"C_GetInterface", "C_Initialize"},
                                  {3, 0},
                                  true},
                      BindingCase{"Interface31TakesThe30Layout",
                                  TAVRIK_FAKE_PKCS11_MODULE,
                                  [](FakeModule& f) {
                                      f.config().interface_version = {3, 1};
                                  },
                                  {"C_GetInterface", "C_Initialize"},
                                  {3, 1},
                                  true},
                      BindingCase{"Interface32",
                                  TAVRIK_FAKE_PKCS11_MODULE,
                                  [](FakeModule& f) {
                                      f.config().interface_version = {3, 2};
                                  },
                                  {"C_GetInterface", "C_Initialize"},
                                  {3, 2},
                                  true},
                      BindingCase{"Interface2xFallsBackToFunctionList",
                                  TAVRIK_FAKE_PKCS11_MODULE,
                                  [](FakeModule& f) {
                                      f.config().interface_version = {2, 40};
                                  },
                                  {"C_GetInterface", "C_GetFunctionList", "C_Initialize"},
                                  {2, 40},
                                  false},
                      BindingCase{"NoInterfaceDeliveredFallsBack",
                                  TAVRIK_FAKE_PKCS11_MODULE,
                                  [](FakeModule& f) { f.config().deliver_interface = false; },
                                  {"C_GetInterface", "C_GetFunctionList", "C_Initialize"},
                                  {2, 40},
                                  false},
                      BindingCase{"OnlyFunctionListExported",
                                  TAVRIK_FAKE_PKCS11_V2_MODULE,
                                  [](FakeModule&) {},
                                  {"C_GetFunctionList", "C_Initialize"},
                                  {2, 40},
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// One way loading can fail: the fake build, its setup, the expected detail in err::ModuleLoad, and
// the calls made before loading stopped.
struct FailureCase {
    const char* name;
    const char* module;
    std::function<void(FakeModule&)> setup;
    std::string detail;
    std::vector<std::string> calls;
};

class LoadFailure : public ::testing::TestWithParam<FailureCase> {};

// Whatever step fails, the error is ModuleLoad with the path and the detail, the calls stop at the
// failing step, and no loaded event is logged.
TEST_P(LoadFailure, IsModuleLoadWithItsDetailAndNoEvent) {
    const FailureCase& c = GetParam();
    FakeModule fake(c.module);
    c.setup(fake);
    LogCapture log;
    auto provider = provider_for(fake.path());

    auto module = provider->open_module(fake.path());

    ASSERT_FALSE(module.has_value());
    const auto* load = module.error().get<err::ModuleLoad>();
    ASSERT_NE(load, nullptr) << fmt_agent_error(module.error());
    EXPECT_EQ(load->path, fake.path().string());
    EXPECT_EQ(load->detail, c.detail);
    EXPECT_EQ(fake.record().calls, c.calls);
    EXPECT_TRUE(loaded_events(log).empty());
}

// A failing C_GetInterface is final even though C_GetFunctionList exists. With no usable entry
// point, the detail names C_GetFunctionList. A null C_Initialize entry is reported before any call
// to it. A removed device reported by C_Initialize stays a load failure and carries that code's
// description.
INSTANTIATE_TEST_SUITE_P(
    Pkcs11, LoadFailure,
    ::testing::Values(
        FailureCase{"GetInterfaceFailsAlthoughFunctionListExists",
                    TAVRIK_FAKE_PKCS11_MODULE,
                    [](FakeModule& f) { f.force("C_GetInterface", CKR_GENERAL_ERROR); },
                    std::string("Function::GetInterface: PKCS11 error: ") + kGeneralError,
                    {"C_GetInterface"}},
        FailureCase{"GetFunctionListFails",
                    TAVRIK_FAKE_PKCS11_V2_MODULE,
                    [](FakeModule& f) { f.force("C_GetFunctionList", CKR_GENERAL_ERROR); },
                    std::string("Function::GetFunctionList: PKCS11 error: ") + kGeneralError,
                    {"C_GetFunctionList"}},
        FailureCase{"NeitherEntryPoint",
                    TAVRIK_FAKE_PKCS11_NO_SYMBOLS_MODULE,
                    [](FakeModule&) {},
                    "Missing PKCS#11 symbol: C_GetFunctionList",
                    {}},
        FailureCase{"Interface2xWithoutFunctionList",
                    TAVRIK_FAKE_PKCS11_INTERFACE_ONLY_MODULE,
                    [](FakeModule& f) {
                        f.config().interface_version = {2, 40};
                    },
                    "Missing PKCS#11 symbol: C_GetFunctionList",
                    {"C_GetInterface"}},
        FailureCase{"NoInitializeEntry",
                    TAVRIK_FAKE_PKCS11_MODULE,
                    [](FakeModule& f) { f.config().null_entries.insert("C_Initialize"); },
                    "Calling a NULL function pointer",
                    {"C_GetInterface"}},
        FailureCase{"InitializeFails",
                    TAVRIK_FAKE_PKCS11_MODULE,
                    [](FakeModule& f) { f.force("C_Initialize", CKR_GENERAL_ERROR); },
                    std::string("Function::Initialize: PKCS11 error: ") + kGeneralError,
                    {"C_GetInterface", "C_Initialize"}},
        // Even a removed device is a load failure here, not TokenRemoved.
        FailureCase{"InitializeReportsRemovedDevice",
                    TAVRIK_FAKE_PKCS11_MODULE,
                    [](FakeModule& f) { f.force("C_Initialize", CKR_DEVICE_REMOVED); },
                    "Function::Initialize: PKCS11 error: The token was removed from its slot "
                    "during the execution of the function.",
                    {"C_GetInterface", "C_Initialize"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed C_Initialize is not cached. fmt_agent_error puts the path before the detail. Once the
// forced return is cleared, the next open calls C_Initialize again and succeeds.
TEST(ModuleLoad, InitializeFailureReadsInFullAndIsRetriedNextTime) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    fake.force("C_Initialize", CKR_GENERAL_ERROR);
    auto provider = provider_for(fake.path());

    auto first = provider->open_module(fake.path());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(fmt_agent_error(first.error()),
              "falha ao carregar o módulo PKCS#11 " + fake.path().string() +
                  ": Function::Initialize: PKCS11 error: " + kGeneralError);

    fake.config().returns.clear();
    auto second = provider->open_module(fake.path());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(fake.record().initialize_calls.size(), 2u);
}

// If C_Initialize answers 'already initialised', the open still succeeds, logs one loaded event
// and caches the module. The second open therefore returns the same object, and the slot list
// shows the one token that was added.
TEST(ModuleLoad, AlreadyInitialisedCountsAsLoadedAndUsable) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    fake.add_token(7);
    fake.state().runtime.initialized = true;  // as if another user of the library did it
    LogCapture log;
    auto provider = provider_for(fake.path());

    auto module = provider->open_module(fake.path());

    ASSERT_TRUE(module.has_value()) << fmt_agent_error(module.error());
    EXPECT_EQ(loaded_events(log).size(), 1u);
    CK_ULONG count = 0;
    EXPECT_TRUE((*module)->call(fn::C_GetSlotList, CK_TRUE, nullptr, &count).has_value());
    EXPECT_EQ(count, 1u);
    auto again = provider->open_module(fake.path());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), module->get());
}

// A missing file gives the loader's dlopen detail and caches nothing. Once a link to a real build
// appears at the same path, the next open loads it through C_GetFunctionList.
TEST(ModuleLoad, MissingFileFailsWithTheLoaderDetailAndIsTriedAgain) {
    TempDir dir;
    auto path = dir.path() / "later.so";
    auto provider = provider_for(path);

    auto first = provider->open_module(path);
    ASSERT_FALSE(first.has_value());
    const auto* load = first.error().get<err::ModuleLoad>();
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->path, path.string());
    EXPECT_EQ(load->detail, "Unable to load the PKCS#11 library (dlopen failed)");

    // Nothing was cached for the path: once a module is there, it loads.
    std::filesystem::create_symlink(TAVRIK_FAKE_PKCS11_V2_MODULE, path);
    FakeModule fake(path);
    auto second = provider->open_module(path);
    ASSERT_TRUE(second.has_value()) << fmt_agent_error(second.error());
    EXPECT_THAT(fake.record().calls, ElementsAre("C_GetFunctionList", "C_Initialize"));
}

// A doubled separator hits the same cache entry. The same object comes back, the module is bound
// and initialised once, and one INFO loaded event names the module path.
TEST(ModuleLoad, SecondOpenIsServedFromTheCache) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    LogCapture log;
    auto provider = provider_for(fake.path());

    auto first = provider->open_module(fake.path());
    // The same path written with a doubled separator is the same key.
    auto doubled = fake.path().parent_path().string() + "//" + fake.path().filename().string();
    auto second = provider->open_module(doubled);

    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->get(), second->get());
    EXPECT_THAT(fake.record().calls, ElementsAre("C_GetInterface", "C_Initialize"));
    auto events = loaded_events(log);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(events[0], HasSubstr("INFO"));
    EXPECT_THAT(events[0], HasSubstr("module=" + fake.path().string()));
}

// A './' in the path makes a different cache key, so two module objects are made over one library,
// and both call C_Initialize.
TEST(ModuleLoad, SameLibraryByAnotherPathIsCachedTwiceAndStillInitialises) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    auto provider = provider_for(fake.path());
    auto other = fake.path().parent_path() / "." / fake.path().filename();

    auto first = provider->open_module(fake.path());
    auto second = provider->open_module(other);

    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(first->get(), second->get());
    // The one library in the process answers the second C_Initialize with
    // "already initialised", which is no failure.
    EXPECT_EQ(fake.record().count("C_Initialize"), 2u);
}

// Dropping the provider does not finalise anything. The held module still answers calls, and
// C_Finalize is not called even after the last reference is released.
TEST(ModuleLoad, ProviderGoingAwayNeverFinalisesAndHeldModulesKeepWorking) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    fake.add_token(3);
    auto provider = provider_for(fake.path());
    auto module = provider->open_module(fake.path());
    ASSERT_TRUE(module.has_value());
    // This copy keeps the module alive after the provider is gone.
    SharedModule held = *module;

    provider.reset();

    CK_ULONG count = 0;
    EXPECT_TRUE(held->call(fn::C_GetSlotList, CK_TRUE, nullptr, &count).has_value());
    EXPECT_EQ(count, 1u);
    held.reset();
    EXPECT_EQ(fake.record().finalize_calls, 0u);
}

// Releasing the last SharedModule unloads the library. A record read while held keeps the module
// shows the provider's calls. A record read after the release shows none.
TEST(ModuleLoad, LastReleaseUnloadsTheLibrary) {
    // No other test keeps this build loaded once it is done.
    const std::filesystem::path path = TAVRIK_FAKE_PKCS11_V2_MODULE;
    SharedModule held;
    {
        auto provider = provider_for(path);
        auto module = provider->open_module(path);
        ASSERT_TRUE(module.has_value());
        held = *module;
    }
    EXPECT_FALSE(FakeModule(path, FakeModule::Start::AsItIs).record().calls.empty());

    held.reset();

    // Loaded anew, the library starts from its initial state.
    EXPECT_TRUE(FakeModule(path, FakeModule::Start::AsItIs).record().calls.empty());
}

// A writer that throws makes open_module throw while loading into the cache. After that, every
// open, for the same path or another, throws 'mutex de contextos' instead of going ahead, and
// C_Initialize stays at one call.
TEST(ModuleLoad, AbnormalEndInsideTheCacheStopsEveryLaterLoad) {
    FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    auto provider = provider_for(fake.path());
    log::install(*log::Filter::parse("trace"), false,
                 [](std::string_view) { throw std::runtime_error("writer broke"); });
    EXPECT_THROW((void)provider->open_module(fake.path()), std::runtime_error);
    // LogCapture installs a working writer, so later throws come from the provider and not from
    // logging.
    LogCapture log;

    // Both the path that failed and an unrelated path are refused.
    for (const std::filesystem::path& path : {fake.path(), std::filesystem::path("other.so")}) {
        try {
            (void)provider->open_module(path);
            ADD_FAILURE() << "open_module went ahead for " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "mutex de contextos");
        }
    }
    EXPECT_EQ(fake.record().count("C_Initialize"), 1u);
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
