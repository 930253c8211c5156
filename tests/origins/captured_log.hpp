#pragma once

// The log lines written while a test runs: every event of every target,
// without colour.

#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.hpp"

namespace origins_test {

class CapturedLog {
  public:
    CapturedLog() {
        tavrik_sign_core::log::install(*tavrik_sign_core::log::Filter::parse("trace"), false,
                                       [this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedLog() {
        tavrik_sign_core::log::install({}, false, [](std::string_view) {});
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines;
};

}  // namespace origins_test
