#pragma once

// Text on its way to its reader, gathered in a buffer that is handed on
// whenever it is full. The reports write through it, to standard output or
// into a string.

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace tavrik_sign {

class TextOutput {
  public:
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    void write(std::string_view text) {
        if (text.size() > room())
            make_room(text.size());
        std::memcpy(next_, text.data(), text.size());
        next_ += text.size();
    }
    void put(char c) {
        if (room() == 0)
            make_room(1);
        *next_++ = c;
    }
    // Appends `size` characters that `fill(char* at)` writes in place.
    template <class Fill>
    void write_in_place(std::size_t size, Fill fill) {
        if (size > room())
            make_room(size);
        fill(next_);
        next_ += size;
    }
    // `form` is made with FMT_COMPILE, so that it is parsed when the program
    // is built rather than on every call.
    template <class CompiledFormat, class... Args>
    void format(const CompiledFormat& form, Args&&... args) {
        fmt::memory_buffer text;
        fmt::format_to(std::back_inserter(text), form, std::forward<Args>(args)...);
        write(std::string_view(text.data(), text.size()));
    }

  protected:
    TextOutput() = default;
    ~TextOutput() = default;

    // Hands on or keeps what is buffered so that at least `size` more
    // characters fit, and points the buffer at the room.
    virtual void make_room(std::size_t size) = 0;

    std::size_t room() const { return static_cast<std::size_t>(end_ - next_); }
    std::size_t used() const { return static_cast<std::size_t>(next_ - begin_); }
    void use_buffer(char* begin, std::size_t used, std::size_t capacity) {
        begin_ = begin;
        next_ = begin + used;
        end_ = begin + capacity;
    }

    char* begin_ = nullptr;

  private:
    char* next_ = nullptr;
    char* end_ = nullptr;
};

// Everything written, kept whole in one string.
class StringOutput final : public TextOutput {
  public:
    StringOutput() : text_(256, '\0') { use_buffer(text_.data(), 0, text_.size()); }
    std::string take() && {
        text_.resize(used());
        return std::move(text_);
    }

  private:
    void make_room(std::size_t size) override {
        const std::size_t kept = used();
        text_.resize(std::max(2 * text_.size(), kept + size));
        use_buffer(text_.data(), kept, text_.size());
    }

    std::string text_;
};

}  // namespace tavrik_sign
