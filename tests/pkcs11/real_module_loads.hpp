#pragma once

// What every real module of the test machine must do through the provider:
// load, bind the way it should (through the interface of version 3 or later,
// or through the function list) and answer a call through the bound list.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/pkcs11/provider.hpp"
#include "tests/support/log_capture.hpp"

namespace tavrik_sign_core::pkcs11::testing {

inline void expect_loads(const std::filesystem::path& path, bool through_interface) {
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

}  // namespace tavrik_sign_core::pkcs11::testing
