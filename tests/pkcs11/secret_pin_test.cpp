#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>

#include "core/pkcs11/secret_pin.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

using ::testing::HasSubstr;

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

// The flags and locked size of the mapping that holds `address`, as the
// system reports them for this process.
struct Mapping {
    bool found = false;
    long locked_kib = 0;
    std::string flags;
};

Mapping mapping_of(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/smaps");
    Mapping mapping;
    bool inside = false;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t begin = 0, end = 0;
        // A mapping's first line begins with its range; its fields follow.
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &begin, &end) == 2) {
            if (inside)
                break;
            inside = begin <= at && at < end;
            mapping.found = mapping.found || inside;
        } else if (inside && line.starts_with("Locked:")) {
            mapping.locked_kib = std::stol(line.substr(7));
        } else if (inside && line.starts_with("VmFlags:")) {
            mapping.flags = line.substr(8);
        }
    }
    return mapping;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer replaces mlock with a call that does nothing.
constexpr bool kMemoryCanBeLocked = false;
#else
constexpr bool kMemoryCanBeLocked = true;
#endif

// While the PIN lives its bytes stay in memory, never written to swap nor
// into a core dump.
TEST(SecretPin, ItsBytesAreLockedInMemoryAndLeftOutOfCoreDumps) {
    SecretPin pin(std::string_view("4711"));
    const Mapping mapping = mapping_of(pin.reveal().data());
    ASSERT_TRUE(mapping.found);
    if (kMemoryCanBeLocked) {
        EXPECT_GT(mapping.locked_kib, 0);
        EXPECT_THAT(mapping.flags, HasSubstr(" lo"));
    }
    EXPECT_THAT(mapping.flags, HasSubstr(" dd"));
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
