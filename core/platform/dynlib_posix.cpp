#include <dlfcn.h>

#include <string>
#include <utility>

#include "core/platform/dynlib.hpp"
#include "core/platform/fs.hpp"

namespace tavrik_sign_core::platform {

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    release();
}

void DynamicLibrary::release() {
    if (handle_ != nullptr)
        dlclose(std::exchange(handle_, nullptr));
}

namespace {

// `flags` are added to the loader flags both ways of opening share.
std::expected<void*, LibraryLoadError> open_handle(const std::filesystem::path& path, int flags) {
    // An empty name would hand back the running program itself.
    if (path.empty())
        return std::unexpected(LibraryLoadError{"dlopen", true, "empty path"});
    // dlopen waits on a pipe until some writer comes, and reads a device for as
    // long as it gives bytes: only a regular file can hold a library. A bare
    // name is left to the loader's own search.
    if (path.native().find('/') != std::string::npos) {
        if (auto kind = file_kind(path); kind && *kind != FileKind::File)
            return std::unexpected(LibraryLoadError{"dlopen", true, "not a regular file"});
    }
    dlerror();  // forget any earlier failure, so that the one below is ours
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | flags);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return std::unexpected(
            LibraryLoadError{"dlopen", reason != nullptr, reason != nullptr ? reason : ""});
    }
    return handle;
}

}  // namespace

std::expected<DynamicLibrary, LibraryLoadError> DynamicLibrary::open(
    const std::filesystem::path& path) {
    auto handle = open_handle(path, 0);
    if (!handle)
        return std::unexpected(handle.error());
    return DynamicLibrary(*handle);
}

std::expected<DynamicLibrary, LibraryLoadError> DynamicLibrary::open_loaded(
    const std::filesystem::path& path) {
    auto handle = open_handle(path, RTLD_NOLOAD);
    if (!handle)
        return std::unexpected(handle.error());
    return DynamicLibrary(*handle);
}

void* DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr)
        return nullptr;
    return dlsym(handle_, name);
}

std::filesystem::path curl_library() {
    return "libcurl.so.4";
}

std::filesystem::path curl_tls_library() {
    return "libssl.so.3";
}

}  // namespace tavrik_sign_core::platform
