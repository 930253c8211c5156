#pragma once

// Helpers of the PKCS#11 tests: a temporary folder removed afterwards, a
// scoped environment variable, and the provider's log lines captured for the
// duration of a test.

#include <mutex>
#include <string>
#include <vector>

#include "core/log/log.hpp"
#include "tests/config/config_test_support.hpp"

namespace tavrik_sign_core::pkcs11::testing {

// The configuration tests' temporary folder and environment guard serve here too.
using config::testing::ScopedEnv;
using config::testing::TempDir;

// Installs a logger that keeps every line; the next test installs its own.
class LogCapture {
  public:
    LogCapture() {
        log::install(*log::Filter::parse("trace"), false, [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() {
        log::install(log::Filter{}, false, [](std::string_view) {});
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tavrik_sign_core::pkcs11::testing
