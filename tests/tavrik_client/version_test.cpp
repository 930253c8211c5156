/*
 * Checks parse_version, which reads up to three dot-separated numbers from loose text. Also checks
 * Version's ordering, used to test the agent against a required minimum.
 */
#include "core/tavrik_client/version.hpp"

#include <gtest/gtest.h>

namespace tavrik_sign_core::tavrik_client {
namespace {

TEST(ParseVersion, ReadsLenientTriples) {
    struct Case {
        const char* text;
        Version expected;
    };
    // Only a lowercase "v" is skipped, even repeated, so "V1" reads 0. An empty or overflowing
    // part reads 0: twenty nines exceed 64 bits, while 18446744073709551615 fits. Leading digits
    // count ("2x" gives 2), and a fourth part is dropped.
    const Case cases[] = {
        {"0.1.3", {0, 1, 3}},
        {"v1.2", {1, 2, 0}},
        {"vv1.2", {1, 2, 0}},
        {"V1.2.3", {0, 2, 3}},
        {"1.2.3.4", {1, 2, 3}},
        {"0.1.3-beta.2", {0, 1, 3}},
        {"1..2", {1, 0, 2}},
        {"", {0, 0, 0}},
        {"99999999999999999999.1", {0, 1, 0}},
        {"18446744073709551615.0.7", {18446744073709551615ull, 0, 7}},
        {"2x.3rc", {2, 3, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_version(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ParseVersion, AgentAtItsVersionPassesOnlyMinimaNotAboveIt) {
    const Version agent = parse_version("0.1.3");
    // Text with no digits, such as "sem versão", reads as 0.0.0 and so never refuses the agent.
    for (const char* passes : {"0.1.3", "0.1", "0.0.9", "sem versão", "0.1.3-rc1"}) {
        EXPECT_FALSE(agent < parse_version(passes)) << passes;
    }
    for (const char* refuses : {"0.1.4", "0.2", "1", "0.1.10", "v0.2"}) {
        EXPECT_TRUE(agent < parse_version(refuses)) << refuses;
    }
}

}  // namespace
}  // namespace tavrik_sign_core::tavrik_client
