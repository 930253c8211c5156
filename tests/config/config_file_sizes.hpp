#pragma once

// Configuration texts of an exact size, for the cases at the size bound.

#include <cstddef>
#include <string>

namespace tavrik_sign_core::config::testing {

// `text` followed by a comment line that makes it exactly `bytes` long.
inline std::string padded_to(std::string text, std::size_t bytes) {
    text += "#" + std::string(bytes - text.size() - 2, 'x') + "\n";
    return text;
}

}  // namespace tavrik_sign_core::config::testing
