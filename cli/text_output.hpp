#pragma once

// Text on its way to its reader, gathered in a buffer that is handed on
// whenever it holds enough for one write. The reports write through it, to
// standard output or into a string.

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace tavrik_sign {

class TextOutput {
  public:
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    void write(std::string_view text) {
        buffer_.append(text);
        hand_on_when_full();
    }
    void put(char c) {
        buffer_.push_back(c);
        hand_on_when_full();
    }
    template <class... Args>
    void format(fmt::format_string<Args...> form, Args&&... args) {
        fmt::format_to(std::back_inserter(buffer_), form, std::forward<Args>(args)...);
        hand_on_when_full();
    }
    // Appends `size` characters that `fill(char* at)` writes in place.
    template <class Fill>
    void write_in_place(std::size_t size, Fill fill) {
        const std::size_t start = buffer_.size();
        buffer_.resize_and_overwrite(start + size, [&](char* data, std::size_t total) {
            fill(data + start);
            return total;
        });
        hand_on_when_full();
    }

  protected:
    // hand_on is called once the buffer holds `hand_on_at` characters.
    explicit TextOutput(std::size_t hand_on_at) : hand_on_at_(hand_on_at) {}
    ~TextOutput() = default;

    // Passes the buffered text on and empties the buffer.
    virtual void hand_on() = 0;

    std::string buffer_;

  private:
    void hand_on_when_full() {
        if (buffer_.size() >= hand_on_at_)
            hand_on();
    }

    std::size_t hand_on_at_;
};

// Everything written, kept whole in one string.
class StringOutput final : public TextOutput {
  public:
    StringOutput() : TextOutput(std::numeric_limits<std::size_t>::max()) {}
    std::string take() && { return std::move(buffer_); }

  private:
    void hand_on() override {}
};

}  // namespace tavrik_sign
