#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

#include "core/pkcs11/secret_pin.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

static_assert(!std::is_copy_constructible_v<SecretPin> && !std::is_copy_assignable_v<SecretPin>);
static_assert(std::is_nothrow_move_constructible_v<SecretPin>);

TEST(SecretPin, TakesTheTextAndLeavesNothingBehind) {
    std::string typed = "senha-çá-1234";
    SecretPin pin(std::move(typed));
    EXPECT_TRUE(typed.empty());
    EXPECT_EQ(pin.reveal(), "senha-çá-1234");

    SecretPin moved(std::move(pin));
    EXPECT_EQ(moved.reveal(), "senha-çá-1234");
    EXPECT_TRUE(pin.empty());  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_EQ(pin.reveal(), "");

    SecretPin assigned(std::string_view("0000"));
    assigned = std::move(moved);
    EXPECT_EQ(assigned.reveal(), "senha-çá-1234");
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
