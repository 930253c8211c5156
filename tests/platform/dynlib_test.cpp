#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "core/platform/dynlib.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrik_sign_core::platform {
namespace {

TEST(DynamicLibrary, LooksUpExportedSymbolsOnly) {
    auto library = DynamicLibrary::open(TAVRIK_FAKE_PKCS11_V2_MODULE);
    ASSERT_TRUE(library.has_value());
    EXPECT_NE(library->symbol("C_GetFunctionList"), nullptr);
    EXPECT_EQ(library->symbol("C_GetInterface"), nullptr);
}

TEST(DynamicLibrary, MovedFromOwnerIsEmpty) {
    auto library = DynamicLibrary::open(TAVRIK_FAKE_PKCS11_V2_MODULE);
    ASSERT_TRUE(library.has_value());
    DynamicLibrary owner = std::move(*library);
    EXPECT_FALSE(library->loaded());  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_EQ(library->symbol("C_GetFunctionList"), nullptr);
    EXPECT_TRUE(owner.loaded());
}

TEST(DynamicLibrary, OpenLoadedNeverLoadsALibrary) {
    // A copy of its own, which no other test of this program can have loaded.
    tavrik_test::TempDir dir;
    const std::filesystem::path copy = dir.path() / "module.so";
    std::filesystem::copy_file(TAVRIK_FAKE_PKCS11_V2_MODULE, copy);
    EXPECT_FALSE(DynamicLibrary::open_loaded(copy).has_value());
    auto library = DynamicLibrary::open(copy);
    ASSERT_TRUE(library.has_value());
    auto again = DynamicLibrary::open_loaded(copy);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->symbol("C_GetFunctionList"), nullptr);
}

TEST(DynamicLibrary, FailuresNameTheLoaderCall) {
    tavrik_test::TempDir dir;
    for (const std::filesystem::path& path : {dir.path() / "absent.so", std::filesystem::path()}) {
        auto library = DynamicLibrary::open(path);
        ASSERT_FALSE(library.has_value()) << path;
        EXPECT_EQ(library.error().call, "dlopen");
    }
    // The loader's own reason is kept, for the libraries the agent needs itself.
    auto absent = DynamicLibrary::open(dir.path() / "absent.so");
    EXPECT_EQ(absent.error().reason, (dir.path() / "absent.so").string() +
                                         ": cannot open shared object file: No such "
                                         "file or directory");
}

}  // namespace
}  // namespace tavrik_sign_core::platform
