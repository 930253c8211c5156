#pragma once

// Loading a shared library and looking up its exported symbols. The owner
// unloads the library when it goes; a moved-from owner holds nothing.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrik_sign_core::platform {

// Why a library did not load. A token module's reports show the loader call
// only; the system's own text is kept for the libraries the agent itself
// needs, whose absence only that text explains.
struct LibraryLoadError {
    std::string_view call;        // the loader function that failed ("dlopen")
    bool system_reported = true;  // false when the system gave no reason
    std::string reason;           // the loader's own text (dlerror), possibly empty
};

class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // Resolves every symbol at load time and keeps them out of the global
    // namespace, so that two modules exporting the same names never mix.
    static std::expected<DynamicLibrary, LibraryLoadError> open(const std::filesystem::path& path);
    // The same, but only when the process has already loaded the library:
    // never loads one.
    static std::expected<DynamicLibrary, LibraryLoadError> open_loaded(
        const std::filesystem::path& path);

    // The address of an exported symbol, or null when the library has none.
    void* symbol(const char* name) const;

    bool loaded() const { return handle_ != nullptr; }

  private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void release();

    void* handle_ = nullptr;
};

// libcurl as the system's loader finds it by name.
std::filesystem::path curl_library();
// OpenSSL's libssl, by name, as libcurl loads it when built on it.
std::filesystem::path curl_tls_library();

}  // namespace tavrik_sign_core::platform
