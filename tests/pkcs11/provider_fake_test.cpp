// How the provider is built and what it says about itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/pkcs11/provider.hpp"
#include "tests/fake_pkcs11/fake_control.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

// Even a provider built from no paths exists. Its kind is read through the SigningProvider base
// pointer.
TEST(Provider, KindIsPkcs11ThroughTheInterfaceToo) {
    std::shared_ptr<const SigningProvider> provider = provider_from_paths({});
    EXPECT_EQ(provider->provider_kind(), "pkcs11");
}

// provider_from_paths checks nothing up front. An absent file, a path given twice and a relative
// path with ".." are all kept byte for byte in the given order, each named by its file name.
// missing stays empty. Only open_module fails, with ModuleLoad.
TEST(Provider, FromPathsKeepsEveryPathAsGivenAndFailsOnlyWhenLoading) {
    tavrik_test::TempDir dir;
    const std::filesystem::path module = TAVRIK_FAKE_PKCS11_V2_MODULE;
    const std::filesystem::path absent = dir.path() / "absent-pkcs11.so";
    const std::filesystem::path relative = "drivers/../drivers/x.so";

    auto provider = provider_from_paths({module, absent, module, relative});

    ASSERT_EQ(provider->found().size(), 4u);
    const std::vector<std::filesystem::path> expected = {module, absent, module, relative};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ModuleEntry& entry = provider->found()[i];
        EXPECT_EQ(entry.path.native(), expected[i].native());
        EXPECT_EQ(entry.name, expected[i].filename().string());
        EXPECT_FALSE(entry.test_only);
    }
    EXPECT_TRUE(provider->missing().empty());

    auto load = provider->open_module(absent);
    ASSERT_FALSE(load.has_value());
    EXPECT_TRUE(load.error().is<err::ModuleLoad>());
}

// Discovery sorts the paths. An existing path is canonicalised into found, and an absent one goes
// into missing with the source "agent.toml".
TEST(Provider, FromDiscoveryTakesFoundAndMissingModules) {
    tavrik_test::TempDir dir;
    const std::filesystem::path module = TAVRIK_FAKE_PKCS11_V2_MODULE;
    const std::filesystem::path absent = dir.path() / "absent-pkcs11.so";

    auto provider = provider_from_discovery({module, absent}, {});

    ASSERT_EQ(provider->found().size(), 1u);
    EXPECT_EQ(provider->found()[0].path, std::filesystem::canonical(module));
    ASSERT_EQ(provider->missing().size(), 1u);
    EXPECT_EQ(provider->missing()[0].path, absent);
    EXPECT_EQ(provider->missing()[0].source, "agent.toml");
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
