#pragma once

// The few file-system facts that configuration and module discovery need.
// Every query that cannot be answered reports "none" rather than failing.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrik_sign_core::platform {

enum class FileKind { Directory, File };

// What the path names once symbolic links are followed; none when that cannot
// be read (no such path, no access, a dangling link, an empty path).
std::optional<FileKind> file_kind(const std::filesystem::path& path);

// The path with every link resolved, as the file system reports it; none on failure.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// A failed read: the system's error code and its text, "<message> (os error N)".
struct IoError {
    int code = 0;
    std::string text;
};

// The whole content of a file, as bytes.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// The file names of a folder's entries, without "." and "..", in no particular
// order; none when the folder cannot be listed.
std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder);

}  // namespace tavrik_sign_core::platform
