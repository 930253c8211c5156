#pragma once

// The one failure of reading a server record: the reader's text and the place
// in the body where reading stopped.

#include <cstddef>
#include <string>
#include <utility>

namespace tavrik_sign_core::protocol {

class JsonError {
  public:
    // A failure whose place is not known yet (line 0); the reader that sees it
    // fills in where it stopped.
    explicit JsonError(std::string text) : text_(std::move(text)) {}
    JsonError(std::string text, std::size_t line, std::size_t column)
        : text_(std::move(text)), line_(line), column_(column) {}

    // The reader's text without the position, such as "missing field `status`".
    const std::string& text() const { return text_; }
    // Line counted from 1; column counted in bytes from 1 within that line
    // (0 before the first byte of a line).
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    bool has_position() const { return line_ != 0; }

    // The full text: "<text> at line L column C".
    std::string message() const;

  private:
    std::string text_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
};

}  // namespace tavrik_sign_core::protocol
