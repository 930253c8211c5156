#pragma once

// The few file-system facts that configuration and module discovery need.
// Every query that cannot be answered reports "none" rather than failing.
// A path holding a NUL byte names nothing: the system would read it only up
// to that byte, which is another path.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrik_sign_core::platform {

// What a path names once symbolic links are followed. Only a regular file
// counts as a file; a pipe, a device or a socket is Other.
enum class FileKind { Directory, File, Other };

// None when the path cannot be read (no such path, no access, a dangling
// link, an empty path).
std::optional<FileKind> file_kind(const std::filesystem::path& path);

// The path with every link resolved, as the file system reports it; none on failure.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// A failed read: the system's error code and its text, "<message> (os error N)".
struct IoError {
    int code = 0;
    std::string text;
    // The path names no regular file (nothing there, out of reach, a folder,
    // a pipe, a device), so there was nothing to read.
    bool no_regular_file = false;
    // The file holds more than the bytes allowed ("file is larger than N
    // bytes"); what it holds is not kept.
    bool too_large = false;
};

// The whole content of a regular file of at most `max_bytes` bytes, as bytes.
// The path's kind and size are looked at before it is opened, so that a
// device or a pipe is never opened; it is opened without waiting, and what was
// opened is checked again before anything is read, so nothing can be swapped
// in between: anything but a regular file fails with `no_regular_file` set and
// is never read. At most one byte past the bound is read, so a file that
// grows while it is read fails with `too_large` as a large one does.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes);

// The file names of a folder's entries, without "." and "..", in no particular
// order; none when the folder cannot be listed.
std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder);

}  // namespace tavrik_sign_core::platform
