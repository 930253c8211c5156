/*
 * Provides three RAII helpers for tests. ScratchFolder makes a randomly named folder under the
 * system temp directory and removes it, with all its contents, on destruction. ScopedEnv sets or
 * clears an environment variable and, on destruction, restores the earlier value or its absence.
 * CapturedLog routes every event of every level into a vector until it is destroyed. Copying is
 * deleted for all three, so each change is undone exactly once.
 */
#pragma once

// Test helpers: a temporary folder removed on every path, an environment
// variable set for one scope, and the log lines written meanwhile.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/log/log.hpp"

namespace origins_test {

class ScratchFolder {
  public:
    ScratchFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("tavrik-origins-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directory(path_);
    }
    ~ScratchFolder() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path write(const std::string& name, const std::string& content) const {
        std::filesystem::path file = path_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is returned. Binary mode writes the bytes unchanged.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        // The old value is copied before setenv, because the change may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name_.c_str()))
            old_ = old;
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~ScopedEnv() {
        // An empty old_ means the variable was absent at construction, so it is removed rather
        // than set to an empty string.
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Every event of every target, without colour, kept for the test to read.
class CapturedLog {
  public:
    CapturedLog() {
        tavrik_sign_core::log::install(*tavrik_sign_core::log::Filter::parse("trace"), false,
                                       [this](std::string_view line) { lines.emplace_back(line); });
    }
    // An empty filter and a do-nothing writer are installed before lines is destroyed, so the
    // writer lambda, which holds this, is never called afterwards.
    ~CapturedLog() {
        tavrik_sign_core::log::install({}, false, [](std::string_view) {});
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines;
};

}  // namespace origins_test
