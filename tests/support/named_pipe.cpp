/*
 * Creates a FIFO that only its owner can read and write, and throws std::system_error with errno
 * and the path on failure.
 */
#include "tests/support/named_pipe.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tavrik_test {

void make_named_pipe(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::system_error(errno, std::system_category(), "mkfifo " + path.string());
}

}  // namespace tavrik_test
