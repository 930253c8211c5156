#include <signal.h>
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
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBuffer::~SecretBuffer() = default;

void SecretBuffer::push_back(char byte) {
    if (size_ == bytes_.size()) {
        // The old block is wiped as it is released.
        LockedBytes larger(bytes_.size() == 0 ? 64 : bytes_.size() * 2);
        if (size_ > 0)
            std::memcpy(larger.data(), bytes_.data(), size_);
        bytes_ = std::move(larger);
    }
    bytes_.data()[size_++] = byte;
}

void SecretBuffer::clear() noexcept {
    bytes_ = LockedBytes();
    size_ = 0;
}

namespace {

// The signals that end a process by default and that a user sends while a
// prompt waits: Ctrl+C, Ctrl+\, a closed terminal, a plain kill.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kEndingSignalCount = std::size(kEndingSignals);

// The mode that the handler puts back; one echo switch lives at a time.
termios g_mode_to_restore{};

// Puts the terminal back, then lets the signal end the process as it would
// have without this handler. Only async-signal-safe calls.
extern "C" void restore_terminal_and_end(int signal_number) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_mode_to_restore);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    // Blocked until the handler returns, then delivered with the default action.
    ::raise(signal_number);
}

}  // namespace

struct StdinEchoOff::SavedMode {
    termios mode;
    // What each ending signal did before; only those that would have ended
    // the process by default get the handler, and they get this back.
    struct sigaction previous[kEndingSignalCount];
    bool handled[kEndingSignalCount];
};

StdinEchoOff::StdinEchoOff() {
    termios mode{};
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &mode) != 0)
        return;
    auto saved = std::make_unique<SavedMode>(SavedMode{mode, {}, {}});
    g_mode_to_restore = mode;

    // A signal that ends the process while echo is off must not leave the
    // user's terminal without echo, so the handler is in place before echo
    // goes off. A signal that the caller ignores stays ignored.
    struct sigaction handler {};
    handler.sa_handler = restore_terminal_and_end;
    ::sigemptyset(&handler.sa_mask);
    for (int signal_number : kEndingSignals) ::sigaddset(&handler.sa_mask, signal_number);
    for (std::size_t i = 0; i < kEndingSignalCount; ++i) {
        if (::sigaction(kEndingSignals[i], nullptr, &saved->previous[i]) == 0 &&
            (saved->previous[i].sa_flags & SA_SIGINFO) == 0 &&
            saved->previous[i].sa_handler == SIG_DFL) {
            saved->handled[i] = ::sigaction(kEndingSignals[i], &handler, nullptr) == 0;
        }
    }

    termios hidden = mode;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Still echo the line feed, so the cursor moves on when Enter is pressed.
    hidden.c_lflag |= ECHONL;
    saved_ = std::move(saved);
    // Input typed before the prompt is dropped rather than taken as the PIN.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) != 0)
        restore();
}

StdinEchoOff::~StdinEchoOff() {
    restore();
}

void StdinEchoOff::restore() noexcept {
    if (!saved_)
        return;
    // The mode first: a signal that comes before the handlers are gone puts
    // back the same mode once more.
    // At once, so that nothing typed after the line is thrown away.
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
    for (std::size_t i = 0; i < kEndingSignalCount; ++i) {
        if (saved_->handled[i])
            ::sigaction(kEndingSignals[i], &saved_->previous[i], nullptr);
    }
    saved_.reset();
}

std::expected<void, IoError> read_stdin_line(SecretBuffer& line) {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0) {
            const int code = errno;
            if (code == EINTR)
                continue;
            return std::unexpected(IoError{code, std::system_category().message(code)});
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
