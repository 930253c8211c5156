/*
 * Checks that SecretPin empties the caller's string it takes, cannot be copied, moves without
 * throwing and leaves a moved-from pin empty and revealing "". It also checks that the memory
 * holding the PIN's bytes is locked where the platform allows it and marked to stay out of core
 * dumps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

#include "core/pkcs11/secret_pin.hpp"
#include "tests/support/memory_mapping.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

using ::testing::HasSubstr;

// A copy would leave a second set of PIN bytes behind, so any copy is a compile error.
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

// While the PIN lives its bytes stay in memory, never written to swap nor
// into a core dump.
TEST(SecretPin, ItsBytesAreLockedInMemoryAndLeftOutOfCoreDumps) {
    SecretPin pin(std::string_view("4711"));
    // The mapping is looked up by the address of the PIN's first byte; " lo" and " dd" are the
    // locked and do-not-dump marks in its flags.
    const tavrik_test::Mapping mapping = tavrik_test::mapping_of(pin.reveal().data());
    ASSERT_TRUE(mapping.found);
    if (tavrik_test::kMemoryCanBeLocked) {
        EXPECT_GT(mapping.locked_kib, 0);
        EXPECT_THAT(mapping.flags, HasSubstr(" lo"));
    }
    EXPECT_THAT(mapping.flags, HasSubstr(" dd"));
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
