#pragma once

// Reports on standard output. A report that cannot be written is a failure
// of its command: the user must not take a truncated or missing report for
// the whole one.

#include <string>
#include <string_view>

#include "cli/general_error.hpp"

namespace tavrik_sign {

// Writes `text` to standard output. When the stream refuses it, the error
// has `failure` as its message and the system's text as its cause.
CommandResult write_report(std::string_view text, std::string_view failure);

}  // namespace tavrik_sign
