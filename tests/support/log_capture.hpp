#pragma once

// The log lines written while a test runs: every event of every target,
// without colour, from whichever thread logs them.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.hpp"

namespace tavrik_test {

// Installs a logger that keeps every line; the next test installs its own.
class LogCapture {
  public:
    LogCapture() {
        namespace log = tavrik_sign_core::log;
        log::install(*log::Filter::parse("trace"), false, [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() {
        namespace log = tavrik_sign_core::log;
        log::install(log::Filter{}, false, [](std::string_view) {});
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Forgets the lines kept so far.
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tavrik_test
