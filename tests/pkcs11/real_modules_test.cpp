// The two real modules of the test machine load, bind the way they should and
// answer a call through the bound list.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/pkcs11/provider.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

// A real module is never finalised (the agent does not call C_Finalize), so
// what it allocated in C_Initialize stays allocated after it is unloaded. The
// leak checker is told so for the loads made here, and only for those; the
// full unwinder lets it see through the modules' frames to this file's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:expect_loads\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace tavrik_sign_core::pkcs11 {
namespace {

void expect_loads(const std::filesystem::path& path, bool through_interface) {
    tavrik_test::LogCapture log;
    auto provider = provider_from_paths({path});

    auto module = provider->open_module(path);

    ASSERT_TRUE(module.has_value()) << fmt_agent_error(module.error());
    EXPECT_EQ((*module)->version().major >= 3, through_interface);
    EXPECT_EQ((*module)->functions().entries().C_GetInterface != nullptr, through_interface);
    CK_ULONG count = 0;
    auto listed = (*module)->call(fn::C_GetSlotList, CK_FALSE, nullptr, &count);
    EXPECT_TRUE(listed.has_value()) << fmt_agent_error(map_pkcs11_error(listed.error()));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("módulo PKCS#11 carregado"), std::string::npos);
}

TEST(RealModules, SoftHsm2BindsThroughTheFunctionList) {
    tavrik_test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "tokens");
    auto conf = dir.path() / "softhsm2.conf";
    std::ofstream(conf) << "directories.tokendir = " << (dir.path() / "tokens").string()
                        << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    tavrik_test::ScopedEnv softhsm_conf("SOFTHSM2_CONF", conf.string());

    expect_loads(TAVRIK_SOFTHSM2_MODULE, false);
}

TEST(RealModules, OpenScBindsThroughTheInterface) {
    expect_loads(TAVRIK_OPENSC_MODULE, true);
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
