#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#include "core/platform/fs.hpp"

namespace tavrik_sign_core::platform {

namespace {

IoError io_error(int code, bool no_regular_file = false) {
    return IoError{
        code, std::system_category().message(code) + " (os error " + std::to_string(code) + ")",
        no_regular_file};
}

// The path as the system takes it, or null when a NUL byte would cut it short.
const char* system_path(const std::filesystem::path& path) {
    const std::string& native = path.native();
    return native.find('\0') == std::string::npos ? native.c_str() : nullptr;
}

FileKind kind_of(const struct stat& info) {
    if (S_ISDIR(info.st_mode))
        return FileKind::Directory;
    return S_ISREG(info.st_mode) ? FileKind::File : FileKind::Other;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

IoError too_large(std::size_t max_bytes) {
    return IoError{EFBIG, "file is larger than " + std::to_string(max_bytes) + " bytes", false,
                   true};
}

// Why a file of this kind and size is not read; none when it may be.
std::optional<IoError> refusal(const struct stat& info, std::size_t max_bytes) {
    switch (kind_of(info)) {
        case FileKind::File:
            break;
        case FileKind::Directory:
            return io_error(EISDIR, true);
        case FileKind::Other:
            return IoError{0, "not a regular file", true};
    }
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return too_large(max_bytes);
    return std::nullopt;
}

// Reads to the end of an opened regular file, but never more than one byte
// past `max_bytes`: that byte tells a file that has grown beyond it.
std::expected<std::string, IoError> read_to_end(const FileDescriptor& file, std::size_t max_bytes,
                                                std::size_t expected_bytes) {
    std::string content;
    content.reserve(std::min(expected_bytes, max_bytes));
    char buffer[16384];
    for (;;) {
        const std::size_t room = std::min(sizeof buffer, max_bytes - content.size() + 1);
        const ssize_t got = ::read(file.get(), buffer, room);
        if (got == 0)
            return content;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(io_error(errno));
        }
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > max_bytes)
            return std::unexpected(too_large(max_bytes));
    }
}

}  // namespace

std::optional<FileKind> file_kind(const std::filesystem::path& path) {
    const char* name = system_path(path);
    struct stat info {};
    if (name == nullptr || ::stat(name, &info) != 0)
        return std::nullopt;
    return kind_of(info);
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    const char* name = system_path(path);
    if (name == nullptr)
        return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name, nullptr), &std::free);
    if (!resolved)
        return std::nullopt;
    return std::filesystem::path(resolved.get());
}

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes) {
    const char* name = system_path(path);
    if (name == nullptr)
        return std::unexpected(io_error(ENOENT, true));
    // Looked at before opening: opening a device may already act on it.
    struct stat info {};
    if (::stat(name, &info) != 0)
        return std::unexpected(io_error(errno, true));
    if (auto refused = refusal(info, max_bytes))
        return std::unexpected(std::move(*refused));
    // Without O_NONBLOCK, opening a pipe waits for a writer; O_NOCTTY keeps a
    // terminal from becoming ours.
    FileDescriptor file(::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        const int code = errno;
        // A regular file that may not be opened is a failure of its own;
        // anything else means there is no file to read.
        return std::unexpected(io_error(code, file_kind(path) != FileKind::File));
    }
    // The path may name something else by now.
    if (::fstat(file.get(), &info) != 0)
        return std::unexpected(io_error(errno));
    if (auto refused = refusal(info, max_bytes))
        return std::unexpected(std::move(*refused));
    return read_to_end(file, max_bytes, static_cast<std::size_t>(info.st_size));
}

std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder) {
    const char* name = system_path(folder);
    if (name == nullptr)
        return std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(name));
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    // An entry that cannot be read ends the listing with what was read so far.
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.emplace_back(name);
    }
    return names;
}

}  // namespace tavrik_sign_core::platform
