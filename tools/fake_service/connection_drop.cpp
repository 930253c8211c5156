/*
 * Finds the socket of this process with a given local and peer port by trying each descriptor
 * number listed in /proc/self/fd, a Linux directory, and shuts it down both ways.
 * ignore_broken_pipes ignores SIGPIPE for the whole process, so a write to such a socket fails
 * with an error instead.
 */
#include "tools/fake_service/connection_drop.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>

namespace tavrik_fake_service {

namespace {

// Returns -1 for any other family, which no TCP port can equal.
int port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// getpeername fails on unconnected or listening sockets, and both calls fail on descriptors that
// are not sockets, so those never match.
bool connects(int fd, int local_port, int remote_port) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
           ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 &&
           port_of(local) == local_port && port_of(peer) == remote_port;
}

}  // namespace

void drop_connection(int local_port, int remote_port) {
    std::error_code failed;
    // If the directory cannot be opened, failed is set and the loop does not run.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", failed)) {
        const std::string name = entry.path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc())
            continue;
        if (connects(fd, local_port, remote_port)) {
            ::shutdown(fd, SHUT_RDWR);
            // Only the first match is shut down; the descriptor stays open for its owner to close.
            return;
        }
    }
}

void ignore_broken_pipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tavrik_fake_service
