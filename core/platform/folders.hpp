#pragma once

// The per-user folders the agent reads its files from.

#include <filesystem>
#include <optional>

namespace tavrik_sign_core::platform {

// The folder of per-user application settings that roam with the user; none
// when it cannot be found.
std::optional<std::filesystem::path> roaming_app_data_folder();

// The user's own home folder; none when it cannot be found.
std::optional<std::filesystem::path> user_profile_folder();

}  // namespace tavrik_sign_core::platform
