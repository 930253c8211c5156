#pragma once

// The virtual reader's side of the wire: one TCP connection to the reader
// driver on loopback, every message a two-byte big-endian length and then
// that many bytes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace virtual_piv_card {

using Bytes = std::vector<std::uint8_t>;

class ReaderConnection {
  public:
    // Connects to 127.0.0.1:port, trying again until the reader listens or
    // `patience` has passed; throws std::runtime_error then.
    ReaderConnection(int port, std::chrono::milliseconds patience);
    ~ReaderConnection();
    ReaderConnection(const ReaderConnection&) = delete;
    ReaderConnection& operator=(const ReaderConnection&) = delete;

    // The next message; nothing once the reader has closed the connection.
    std::optional<Bytes> receive();
    void send(const Bytes& message);

  private:
    int fd_ = -1;
};

}  // namespace virtual_piv_card
