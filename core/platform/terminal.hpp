#pragma once

// What reading a secret from the terminal needs: echo of typed characters
// switched off while it is read, the terminal's signals kept to the thread
// that reads, and one line of standard input read as bytes into memory for
// secrets.

#include <cstddef>
#include <expected>
#include <memory>

#include "core/platform/fs.hpp"  // IoError
#include "core/platform/secrets.hpp"

namespace tavrik_sign_core::platform {

// While it lives, characters typed on standard input are not echoed, when
// standard input is a terminal; the previous mode comes back when it ends,
// whatever happened in between. A signal that ends the process meanwhile
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, unless ignored or handled)
// puts the mode back, discarding what was typed ahead, and then ends it as
// by default. A signal that stops it (SIGTSTP, SIGTTIN, SIGTTOU) puts the
// mode back the same way before the stop, and once the process is continued
// in the foreground echo goes off again. The terminal is touched only from
// its foreground: started in the background, the process leaves the mode
// alone until its read has stopped it and it is continued in the
// foreground. Elsewhere it does nothing. One lives at a time, on the thread
// meant to run the handlers: every other thread blocks those signals
// (TerminalSignalsBlocked).
class StdinEchoOff {
  public:
    StdinEchoOff();
    StdinEchoOff(const StdinEchoOff&) = delete;
    StdinEchoOff& operator=(const StdinEchoOff&) = delete;
    ~StdinEchoOff();

    // True when echo is switched off, or goes off once in the foreground,
    // and will be restored.
    bool active() const { return saved_ != nullptr; }

  private:
    void restore() noexcept;

    struct SavedMode;
    std::unique_ptr<SavedMode> saved_;
};

// While it lives, the calling thread takes none of the signals that
// StdinEchoOff handles, and a thread started meanwhile begins with them
// blocked, as does every thread that one starts in turn; the caller's own
// mask comes back when it ends. The program starts each of its threads
// under one, so that those signals reach the main thread alone, which reads
// the PIN: two threads taking stop signals at once would have the second
// stop the process again once it is continued.
class TerminalSignalsBlocked {
  public:
    TerminalSignalsBlocked();
    TerminalSignalsBlocked(const TerminalSignalsBlocked&) = delete;
    TerminalSignalsBlocked& operator=(const TerminalSignalsBlocked&) = delete;
    ~TerminalSignalsBlocked();

  private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// Appends the bytes of standard input up to and including the first line
// feed, or up to the end of input, to `line`. Nothing past the line feed is
// consumed, so whatever follows stays for the next reader. Standard input in
// non-blocking mode is waited on while it is empty.
std::expected<void, IoError> read_stdin_line(SecretBuffer& line);

}  // namespace tavrik_sign_core::platform
