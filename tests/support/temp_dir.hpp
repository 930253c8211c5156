#pragma once

// A fresh temporary folder for one test's files.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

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

// A temporary folder removed with everything in it when the test ends.
class TempDir {
  public:
    TempDir() : path_(make_temporary_folder("tavrik-test")) {}
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::string& name, const std::string& content) const {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    // A file of `bytes` bytes that holds no data: its blocks are never written.
    std::filesystem::path write_sparse(const std::string& name, std::uintmax_t bytes) const {
        const auto file = write(name, "");
        std::filesystem::resize_file(file, bytes);
        return file;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace tavrik_test
