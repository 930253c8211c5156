#pragma once

// How every report and error of the program shows a text from outside the
// agent (a token's label, a server's reply, a path, a line of a file): never
// obeyed by the terminal. A field of a report stays on its one line; an
// error keeps its line ends, which are its own layout.

#include <string>
#include <string_view>

#include "core/log/escaping.hpp"

namespace tavrik_sign {

inline std::string shown(std::string_view text, tavrik_sign_core::log::LineEnds line_ends =
                                                    tavrik_sign_core::log::LineEnds::Escape) {
    return tavrik_sign_core::log::shown_text(text, line_ends);
}

}  // namespace tavrik_sign
