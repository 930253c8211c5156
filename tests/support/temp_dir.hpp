#pragma once

// A fresh temporary folder for one test's files.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrik_test {

// Makes a new folder named `prefix` and a unique ending under the system's
// temporary folder; canonical from the start, so that expected paths match the
// canonical ones the agent stores.
inline std::filesystem::path make_temporary_folder(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    return std::filesystem::canonical(pattern);
}

}  // namespace tavrik_test
