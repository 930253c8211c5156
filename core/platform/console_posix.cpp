#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/platform/console.hpp"

namespace tavrik_sign_core::platform {

namespace {

std::mutex& stderr_mutex() {
    static std::mutex mutex;
    return mutex;
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) {
    std::lock_guard lock(stderr_mutex());
    write_all(STDERR_FILENO, text);
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace tavrik_sign_core::platform
