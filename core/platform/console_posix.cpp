/*
 * Fills in missing standard streams with the null device, writes text to standard output and
 * standard error, and reports whether each standard stream is a terminal. Both writers go through
 * write_all, which keeps writing until the whole text is consumed, retries interrupted writes and
 * waits on a full non-blocking stream. Standard-error writes are serialised by one function-local
 * static mutex shared by all threads.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "core/platform/console.hpp"
#include "core/platform/poll_posix.hpp"

namespace tavrik_sign_core::platform {

namespace {

std::mutex& stderr_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The errno of the write that failed, 0 when everything was written.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A full non-blocking stream is waited on for room with POLLOUT; a nonzero code
                // from wait_ready ends the write as its error, otherwise the same remaining text
                // is tried again.
                if (const int code = wait_ready(fd, POLLOUT); code != 0)
                    return code;
                continue;
            }
            return errno;
        }
        // A short write leaves the rest for the next round: 10 bytes with n = 4 leaves 6 to write.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

bool is_open(int fd) {
    // A failure other than EBADF still counts as open, so only a descriptor the system reports as
    // no descriptor at all is replaced.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

}  // namespace

std::expected<void, IoError> open_missing_standard_streams(const char* null_device) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (is_open(fd))
            continue;
        // The lowest free descriptor is the missing one, since the ones
        // below it are open by now.
        const int opened = ::open(null_device, O_RDWR);
        if (opened < 0) {
            const int code = errno;
            return std::unexpected(IoError{code, std::system_category().message(code)});
        }
        if (opened != fd) {
            // errno is saved right after dup2, because the close below may change it.
            const bool moved = ::dup2(opened, fd) == fd;
            const int code = errno;
            ::close(opened);
            if (!moved)
                return std::unexpected(IoError{code, std::system_category().message(code)});
        }
    }
    return {};
}

std::expected<void, IoError> write_stdout(std::string_view text) {
    if (const int code = write_all(STDOUT_FILENO, text); code != 0)
        return std::unexpected(IoError{code, std::system_category().message(code)});
    return {};
}

void write_stderr(std::string_view text) {
    std::lock_guard lock(stderr_mutex());
    // The result is dropped: a failing standard error has nowhere to report to.
    write_all(STDERR_FILENO, text);
}

bool stdin_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}
bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}
bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace tavrik_sign_core::platform
