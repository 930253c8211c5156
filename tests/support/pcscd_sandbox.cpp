// Preloaded into a test's own pcscd, so that it stays the test's alone:
// vsmartcard-vpcd's reader listens on every address, and is made to listen on
// loopback only; pcscd keeps its run files (the folder of its process id
// file) under a fixed system folder, and keeps them in the folder that
// TAVRIK_PCSC_RUN_DIR names instead.

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kSystemRunDir = "/run/pcscd";

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// `path` moved into the test's folder when it lies in the system's run folder.
std::string moved(const char* path) {
    const char* folder = std::getenv("TAVRIK_PCSC_RUN_DIR");
    const std::string_view text = path == nullptr ? std::string_view() : path;
    if (folder == nullptr || !text.starts_with(kSystemRunDir) ||
        (text.size() > kSystemRunDir.size() && text[kSystemRunDir.size()] != '/'))
        return path == nullptr ? std::string() : std::string(text);
    return std::string(folder) + std::string(text.substr(kSystemRunDir.size()));
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int bind(int fd, const sockaddr* address, socklen_t length) {
    static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("bind");
    if (address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in local;
        std::memcpy(&local, address, sizeof local);
        if (local.sin_addr.s_addr == htonl(INADDR_ANY)) {
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return real(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        }
    }
    if (address != nullptr && address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 local;
        std::memcpy(&local, address, sizeof local);
        if (std::memcmp(&local.sin6_addr, &in6addr_any, sizeof in6addr_any) == 0) {
            local.sin6_addr = in6addr_loopback;
            return real(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        }
    }
    return real(fd, address, length);
}

int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return real(moved(path).c_str(), flags, mode);
}

int open64(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return real(moved(path).c_str(), flags, mode);
}

int mkdir(const char* path, mode_t mode) {
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return real(moved(path).c_str(), mode);
}

int chmod(const char* path, mode_t mode) {
    static const auto real = next<int (*)(const char*, mode_t)>("chmod");
    return real(moved(path).c_str(), mode);
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    return real(moved(path).c_str());
}

}  // extern "C"
