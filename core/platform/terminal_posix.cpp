#include <termios.h>
#include <unistd.h>

#include <string.h>  // explicit_bzero
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/platform/terminal.hpp"

namespace tavrik_sign_core::platform {

void wipe_bytes(char* bytes, std::size_t size) noexcept {
    if (bytes != nullptr && size > 0)
        ::explicit_bzero(bytes, size);
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

SecretBuffer::~SecretBuffer() {
    clear();
}

void SecretBuffer::push_back(char byte) {
    if (size_ == capacity_) {
        const std::size_t grown = capacity_ == 0 ? 64 : capacity_ * 2;
        auto larger = std::make_unique<char[]>(grown);
        if (size_ > 0)
            std::memcpy(larger.get(), bytes_.get(), size_);
        wipe_bytes(bytes_.get(), capacity_);
        bytes_ = std::move(larger);
        capacity_ = grown;
    }
    bytes_[size_++] = byte;
}

void SecretBuffer::clear() noexcept {
    wipe_bytes(bytes_.get(), capacity_);
    bytes_.reset();
    size_ = 0;
    capacity_ = 0;
}

struct StdinEchoOff::SavedMode {
    termios mode;
};

StdinEchoOff::StdinEchoOff() {
    termios mode{};
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &mode) != 0)
        return;
    termios hidden = mode;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Still echo the line feed, so the cursor moves on when Enter is pressed.
    hidden.c_lflag |= ECHONL;
    // Input typed before the prompt is dropped rather than taken as the PIN.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) != 0)
        return;
    saved_ = std::make_unique<SavedMode>(SavedMode{mode});
}

StdinEchoOff::~StdinEchoOff() {
    if (saved_)
        // At once, so that nothing typed after the line is thrown away.
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
}

std::expected<void, IoError> read_stdin_line(SecretBuffer& line) {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(IoError{std::system_category().message(errno)});
        }
        if (n == 0)
            return {};
        const bool end_of_line = byte == '\n';
        line.push_back(byte);
        wipe_bytes(&byte, 1);
        if (end_of_line)
            return {};
    }
}

}  // namespace tavrik_sign_core::platform
