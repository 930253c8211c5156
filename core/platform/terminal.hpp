#pragma once

// What reading a secret from the terminal needs: echo of typed characters
// switched off while it is read, and one line of standard input read as
// bytes into memory for secrets.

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
// in the foreground echo goes off again. Elsewhere it does nothing. One lives
// at a time.
class StdinEchoOff {
  public:
    StdinEchoOff();
    StdinEchoOff(const StdinEchoOff&) = delete;
    StdinEchoOff& operator=(const StdinEchoOff&) = delete;
    ~StdinEchoOff();

    // True when echo was switched off and will be restored.
    bool active() const { return saved_ != nullptr; }

  private:
    void restore() noexcept;

    struct SavedMode;
    std::unique_ptr<SavedMode> saved_;
};

// Appends the bytes of standard input up to and including the first line
// feed, or up to the end of input, to `line`. Nothing past the line feed is
// consumed, so whatever follows stays for the next reader.
std::expected<void, IoError> read_stdin_line(SecretBuffer& line);

}  // namespace tavrik_sign_core::platform
