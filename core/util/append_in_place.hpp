#pragma once

#include <cstddef>
#include <string>

namespace tavrik_sign_core::util {

// Appends `size` characters to `text` that `fill(char* at)` writes in place,
// with no zeroing of them first.
template <class Fill>
void append_in_place(std::string& text, std::size_t size, Fill fill) {
    const std::size_t start = text.size();
    const std::size_t end = start + size;
    // The count resize_and_overwrite hands its operation can be the grown
    // capacity rather than the size asked for (libstdc++ 12), so the size
    // returned is the one known here.
    text.resize_and_overwrite(end, [&](char* data, std::size_t) {
        fill(data + start);
        return end;
    });
}

}  // namespace tavrik_sign_core::util
