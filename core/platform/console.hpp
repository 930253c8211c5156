#pragma once

#include <string_view>

namespace tavrik_sign_core::platform {

// Writes UTF-8 text to a standard stream. A missing or failing stream swallows
// what is written to it without error.
void write_stdout(std::string_view text);
// One write under the process's standard-error lock, so that lines from
// different threads never mix.
void write_stderr(std::string_view text);

bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();

}  // namespace tavrik_sign_core::platform
