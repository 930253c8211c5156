#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/platform/poll_posix.hpp"
#include "core/platform/terminal.hpp"

namespace tavrik_sign_core::platform {

namespace {

// The signals that end a process by default and that reach it while a prompt
// waits: Ctrl+C, Ctrl+\\, a closed terminal, a plain kill, and writing the
// prompt to a closed pipe.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// The signals that stop it by default: Ctrl+Z, and a background process
// reading from or setting up its terminal.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t kEndingSignalCount = std::size(kEndingSignals);
constexpr std::size_t kSignalCount = kEndingSignalCount + std::size(kStopSignals);

constexpr int signal_at(std::size_t i) {
    return i < kEndingSignalCount ? kEndingSignals[i] : kStopSignals[i - kEndingSignalCount];
}

sigset_t handled_signals() {
    sigset_t all;
    ::sigemptyset(&all);
    for (std::size_t i = 0; i < kSignalCount; ++i) ::sigaddset(&all, signal_at(i));
    return all;
}

// While it lives, the calling thread takes none of the handled signals: no
// handler runs between a change of the terminal's mode and the flag that
// tells of it, and the terminal cannot stop the process, so a shell does not
// take the foreground from it meanwhile.
class HandledSignalsHeld {
  public:
    HandledSignalsHeld() {
        const sigset_t handled = handled_signals();
        ::pthread_sigmask(SIG_BLOCK, &handled, &previous_);
    }
    HandledSignalsHeld(const HandledSignalsHeld&) = delete;
    HandledSignalsHeld& operator=(const HandledSignalsHeld&) = delete;
    ~HandledSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_;
};

// The modes that the handlers switch between; one echo switch lives at a
// time, and these are set before any handler is in place.
termios g_mode_to_restore{};
termios g_hidden_mode{};
// Echo is wanted off: the switch lives. Echo is off: the terminal holds the
// hidden mode that this process set. Changed only with the handled signals
// held, or by a handler, which runs with them held.
std::atomic<bool> g_hidden_wanted{false};
std::atomic<bool> g_echo_is_off{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Whether this process is in the terminal's foreground. From the
// background the terminal belongs to another job, such as the shell:
// setting its mode would discard what was typed ahead for it.
bool in_foreground() noexcept {
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// Sets the hidden mode when echo is wanted off and the process is in the
// foreground, dropping input typed before rather than taking it as the PIN.
// False when setting it failed.
bool hide_in_foreground() noexcept {
    if (!g_hidden_wanted.load() || !in_foreground())
        return true;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_hidden_mode) != 0)
        return false;
    g_echo_is_off.store(true);
    return true;
}

// Puts the user's mode back when this process hid echo and is still in the
// foreground. Typed-ahead input goes with it: a PIN typed in part must not
// reach whoever reads the terminal next, such as the shell. Only
// async-signal-safe calls, here and in the handlers.
void restore_from_handler() noexcept {
    if (g_echo_is_off.load() && in_foreground()) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_mode_to_restore);
        g_echo_is_off.store(false);
    }
}

// The signal's default action, taken now: the handler runs with the signal
// blocked, so it is raised, then let through.
void take_default_action(int signal_number) noexcept {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    ::raise(signal_number);
    sigset_t just_this;
    ::sigemptyset(&just_this);
    ::sigaddset(&just_this, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
}

// Puts the terminal back, then lets the signal end the process as it would
// have without this handler.
extern "C" void restore_terminal_and_end(int signal_number) {
    restore_from_handler();
    take_default_action(signal_number);
}

struct sigaction handler_for(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    // No handler interrupts another.
    action.sa_mask = handled_signals();
    return action;
}

// Puts the terminal back and stops as by default; once continued, and again
// in the foreground, echo goes off once more for the rest of the PIN.
extern "C" void restore_terminal_and_stop(int signal_number) {
    const int saved_errno = errno;
    restore_from_handler();
    take_default_action(signal_number);
    // Continued.
    struct sigaction again = handler_for(restore_terminal_and_stop, SA_RESTART);
    ::sigaction(signal_number, &again, nullptr);
    hide_in_foreground();
    errno = saved_errno;
}

}  // namespace

struct StdinEchoOff::SavedMode {
    termios mode;
    // What each signal did before; only those that would have ended or
    // stopped the process by default get a handler, and they get this back.
    struct sigaction previous[kSignalCount];
    bool handled[kSignalCount];
};

StdinEchoOff::StdinEchoOff() {
    termios mode{};
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &mode) != 0)
        return;
    auto saved = std::make_unique<SavedMode>(SavedMode{mode, {}, {}});
    termios hidden = mode;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Still echo the line feed, so the cursor moves on when Enter is pressed.
    hidden.c_lflag |= ECHONL;
    g_mode_to_restore = mode;
    g_hidden_mode = hidden;

    // A signal that ends or stops the process while echo is off must not
    // leave the user's terminal without echo, so the handlers are in place
    // before echo goes off. A signal that the caller ignores or handles
    // stays so.
    const struct sigaction ending = handler_for(restore_terminal_and_end, 0);
    const struct sigaction stopping = handler_for(restore_terminal_and_stop, SA_RESTART);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (::sigaction(signal_at(i), nullptr, &saved->previous[i]) == 0 &&
            (saved->previous[i].sa_flags & SA_SIGINFO) == 0 &&
            saved->previous[i].sa_handler == SIG_DFL) {
            saved->handled[i] =
                ::sigaction(signal_at(i), i < kEndingSignalCount ? &ending : &stopping, nullptr) ==
                0;
        }
    }

    saved_ = std::move(saved);
    bool hidden_or_waiting = false;
    {
        // In the background echo goes off only once the read has stopped the
        // process and it is continued in the foreground.
        HandledSignalsHeld held;
        g_hidden_wanted.store(true);
        hidden_or_waiting = hide_in_foreground();
    }
    if (!hidden_or_waiting)
        restore();
}

StdinEchoOff::~StdinEchoOff() {
    restore();
}

void StdinEchoOff::restore() noexcept {
    if (!saved_)
        return;
    {
        // A signal that comes meanwhile is taken once the caller's own
        // dispositions are back.
        HandledSignalsHeld held;
        g_hidden_wanted.store(false);
        // Only when this process hid echo: from the background a process
        // that never touched the terminal must not set it now. At once, so
        // that nothing typed after the line is thrown away.
        if (g_echo_is_off.load()) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
            g_echo_is_off.store(false);
        }
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            if (saved_->handled[i])
                ::sigaction(signal_at(i), &saved_->previous[i], nullptr);
        }
    }
    saved_.reset();
}

struct TerminalSignalsBlocked::Held {
    HandledSignalsHeld signals;
};

TerminalSignalsBlocked::TerminalSignalsBlocked() : held_(std::make_unique<Held>()) {}

TerminalSignalsBlocked::~TerminalSignalsBlocked() = default;

std::expected<void, IoError> read_stdin_line(SecretBuffer& line) {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0) {
            int code = errno;
            if (code == EAGAIN || code == EWOULDBLOCK)
                code = wait_ready(STDIN_FILENO, POLLIN);
            if (code == 0 || code == EINTR)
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
