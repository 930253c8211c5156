#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrik_sign_core::platform {

// An environment variable as Unicode text; a value that is not valid UTF-8
// counts as not set.
std::optional<std::string> env_text(std::string_view name);
// The variable's bytes where the environment keeps them, whatever they are;
// for a secret that must not be copied into buffers nobody wipes. Valid until
// the environment next changes.
std::optional<std::string_view> env_bytes(std::string_view name);
// Overwrites the value of the variable with zeros where the environment
// keeps it (also in the block the process was started with, which others
// may read), then removes the variable; for a secret once it has been read.
// Every entry of that name is wiped, should the environment hold several.
void erase_env(std::string_view name) noexcept;
// Whether the variable is set at all, whatever its bytes.
bool env_is_set(std::string_view name);

// The platform words of the User-Agent: operating system and architecture.
std::string_view os_word();
std::string_view arch_word();

}  // namespace tavrik_sign_core::platform
