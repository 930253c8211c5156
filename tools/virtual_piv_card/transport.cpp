/*
 * Carries the reader's protocol over a loopback TCP socket, where every message in either
 * direction is a two-byte big-endian length followed by that many bytes. The constructor retries
 * connecting until its patience runs out. receive turns each frame back into a message and reports
 * a closed connection as no message, and send frames a message and writes all of it.
 * ReaderConnection owns the socket and closes it in its destructor.
 */
#include "tools/virtual_piv_card/transport.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace virtual_piv_card {

namespace {

// Reads exactly `size` bytes; false when the peer closed the connection first.
bool read_exactly(int fd, std::uint8_t* data, std::size_t size) {
    // recv may return fewer bytes than asked for, so the loop goes on from where it stopped.
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got == 0)
            return false;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // A reset by the reader counts as a close, the same as an orderly end.
            if (errno == ECONNRESET)
                return false;
            throw std::system_error(errno, std::generic_category(), "recv");
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

ReaderConnection::ReaderConnection(int port, std::chrono::milliseconds patience) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // A fresh socket is made for each attempt, and the one whose connect failed is closed.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::system_error(errno, std::generic_category(), "socket");
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::system_error(error, std::generic_category(),
                                    "no reader on port " + std::to_string(port));
        // Attempts come every 50 ms, so a patience of ten seconds allows about two hundred of
        // them.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Answers are small and go out one at a time, so Nagle's delay is turned off.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

ReaderConnection::~ReaderConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<Bytes> ReaderConnection::receive() {
    // The reader writes a control and the next command back to back; an
    // acknowledgement held back for a reply would hold the second one for
    // tens of milliseconds. Linux forgets the setting, so it is made anew.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    std::uint8_t header[2];
    if (!read_exactly(fd_, header, sizeof header))
        return std::nullopt;
    // A zero length yields an empty message, which read_exactly accepts at once.
    Bytes message(static_cast<std::size_t>(header[0] << 8 | header[1]));
    if (!read_exactly(fd_, message.data(), message.size()))
        return std::nullopt;
    return message;
}

void ReaderConnection::send(const Bytes& message) {
    // Two length bytes cannot describe more than 65535.
    if (message.size() > 0xFFFF)
        throw std::length_error("message over 65535 bytes");
    Bytes framed{static_cast<std::uint8_t>(message.size() >> 8),
                 static_cast<std::uint8_t>(message.size() & 0xFF)};
    framed.insert(framed.end(), message.begin(), message.end());
    std::size_t sent = 0;
    while (sent < framed.size()) {
        // MSG_NOSIGNAL turns a write to a closed reader into an EPIPE error thrown here, instead
        // of a SIGPIPE that would end the process.
        const ssize_t put = ::send(fd_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "send");
        }
        sent += static_cast<std::size_t>(put);
    }
}

}  // namespace virtual_piv_card
