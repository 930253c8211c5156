// SoftHSM2's module, loaded as it is, binds through its function list and
// answers a call.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/pkcs11/real_module_loads.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

TEST(RealModules, SoftHsm2BindsThroughTheFunctionList) {
    tavrik_test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "tokens");
    auto conf = dir.path() / "softhsm2.conf";
    std::ofstream(conf) << "directories.tokendir = " << (dir.path() / "tokens").string()
                        << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    tavrik_test::ScopedEnv softhsm_conf("SOFTHSM2_CONF", conf.string());

    tavrik_sign_core::pkcs11::testing::expect_loads(TAVRIK_SOFTHSM2_MODULE, false);
}

}  // namespace
