/*
 * Finds the user's home and settings folders. Home comes from a non-empty HOME, else from the
 * password database entry of the real user id. Settings come from an absolute XDG_CONFIG_HOME,
 * else from the home folder with ".config" appended, and are none when no home is found.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/platform/folders.hpp"

namespace tavrik_sign_core::platform {

namespace {

// Paths are bytes here, so the variable is taken whatever its encoding.
std::optional<std::string_view> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string_view(value);
}

std::optional<std::filesystem::path> password_database_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no bound, so 16384 bytes is used instead.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r can return 0 with found still null when the user has no entry, so both are
    // checked, and an empty home counts as none too.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_folder() {
    if (auto xdg = non_empty_env("XDG_CONFIG_HOME")) {
        std::filesystem::path folder(*xdg);
        // A relative value is ignored: XDG_CONFIG_HOME set to "cfg" still yields the home folder
        // with ".config" appended.
        if (folder.is_absolute())
            return folder;
    }
    auto home = user_profile_folder();
    if (!home)
        return std::nullopt;
    return *home / ".config";
}

std::optional<std::filesystem::path> user_profile_folder() {
    if (auto home = non_empty_env("HOME"))
        return std::filesystem::path(*home);
    return password_database_home();
}

}  // namespace tavrik_sign_core::platform
