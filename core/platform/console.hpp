#pragma once

#include <expected>
#include <string_view>

#include "core/platform/fs.hpp"

namespace tavrik_sign_core::platform {

// Opens each of the standard streams that the process was started without on
// the null device, so that reading one gives end of input, writing to one is
// swallowed, and no file the process opens later takes its place. Called
// first thing at start, before anything else opens a descriptor. Fails when
// a missing stream cannot be opened: the process must not go on, since the
// next file it opened would become that stream. `null_device` is
// "/dev/null" but for tests.
std::expected<void, IoError> open_missing_standard_streams(const char* null_device = "/dev/null");

// Writes UTF-8 text to standard output, all of it; a stream in non-blocking
// mode is waited on while it is full. The error carries the system's text
// for a write that the stream refused (a full device, a closed pipe).
std::expected<void, IoError> write_stdout(std::string_view text);
// One write under the process's standard-error lock, so that lines from
// different threads never mix. A failing stream swallows what is written.
void write_stderr(std::string_view text);

bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();

}  // namespace tavrik_sign_core::platform
