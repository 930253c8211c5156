// Where the PIN comes from when it is not typed: its environment variable,
// which is left blank once read.

#include <gtest/gtest.h>

#include <unistd.h>  // environ

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pin_input.hpp"

namespace {

// An environment of the test's own in place of the process's, as the block a
// process is started with: the strings side by side in one writable block.
class OwnEnvironment {
  public:
    explicit OwnEnvironment(const std::vector<std::string_view>& entries) {
        for (std::string_view entry : entries) {
            starts_.push_back(block_.size());
            block_.append(entry);
            block_.push_back('\0');
        }
        for (std::size_t start : starts_) pointers_.push_back(block_.data() + start);
        pointers_.push_back(nullptr);
        saved_ = environ;
        environ = pointers_.data();
    }
    ~OwnEnvironment() { environ = saved_; }
    OwnEnvironment(const OwnEnvironment&) = delete;
    OwnEnvironment& operator=(const OwnEnvironment&) = delete;

    // The block's bytes as they are now, wherever the environment points.
    const std::string& block() const { return block_; }

  private:
    std::string block_;
    std::vector<std::size_t> starts_;
    std::vector<char*> pointers_;
    char** saved_ = nullptr;
};

TEST(PinFromEnvironment, IsTakenAndLeftBlankWhereTheEnvironmentHeldIt) {
    OwnEnvironment env({"A=1", "TAVRIK_PIN=4711-x", "B=2"});
    auto pin = tavrik_sign::read_pin("TAVRIK_PIN", false);
    ASSERT_TRUE(pin) << pin.error().message();
    EXPECT_EQ(pin->reveal(), "4711-x");
    EXPECT_EQ(std::getenv("TAVRIK_PIN"), nullptr);
    EXPECT_EQ(env.block(), std::string("A=1\0TAVRIK_PIN=\0\0\0\0\0\0\0B=2\0", 26));
    EXPECT_STREQ(std::getenv("A"), "1");
    EXPECT_STREQ(std::getenv("B"), "2");
}

// The variable named by --pin-env, every entry of it, and also a value that
// cannot be the PIN: whatever was there is wiped once looked at.
TEST(PinFromEnvironment, EveryValueReadIsWipedAlsoWhenRefused) {
    struct Case {
        std::vector<std::string_view> entries;
        std::string_view name;
        bool accepted;
    };
    const Case cases[] = {
        {{"MEU_PIN=12", "MEU_PIN=34"}, "MEU_PIN", true},
        {{"MEU_PIN=\xff\xfe"}, "MEU_PIN", false},
        {{"MEU_PIN="}, "MEU_PIN", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries.front());
        OwnEnvironment env(c.entries);
        auto pin = tavrik_sign::read_pin(c.name, false);
        EXPECT_EQ(pin.has_value(), c.accepted);
        EXPECT_EQ(std::getenv("MEU_PIN"), nullptr);
        const std::string& block = env.block();
        EXPECT_EQ(std::count(block.begin(), block.end(), '\0'),
                  static_cast<long>(block.size() -
                                    c.entries.size() * std::string_view("MEU_PIN=").size()));
    }
}

}  // namespace
