#pragma once

// For the POSIX files of the platform layer: waiting on a standard stream
// that a parent handed down in non-blocking mode, which refuses a read while
// it is empty and a write while it is full rather than waiting.

#include <poll.h>

#include <cerrno>

namespace tavrik_sign_core::platform {

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT). The errno of a
// failed wait, 0 once the stream is ready or has failed (the next read or
// write then tells how).
inline int wait_ready(int fd, short events) {
    pollfd watch{fd, events, 0};
    while (::poll(&watch, 1, -1) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

}  // namespace tavrik_sign_core::platform
