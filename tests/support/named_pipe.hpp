#pragma once

// A named pipe (FIFO) for tests of code that must never wait on one: opening
// it for reading blocks until some writer comes, which in these tests none does.

#include <filesystem>

namespace tavrik_test {

// Makes the pipe at `path`; throws when it cannot be made.
void make_named_pipe(const std::filesystem::path& path);

}  // namespace tavrik_test
