#pragma once

// agent.toml: the agent's own optional settings file, and the "~/" expansion
// of configured paths. Nothing here logs; a failed load leaves no state.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrik_sign_core::config {

// The contents of agent.toml; every field has its default when the key is absent.
// The lists keep order and duplicates exactly as written.
struct AgentConfig {
    std::vector<std::filesystem::path> pkcs11_modules;
    std::vector<std::string> allowed_origins;
    bool allow_insecure_localhost = false;
};

// The most either configuration file may hold, far above any real one (a
// hundred thousand origins take some 4 MiB); a larger file is refused unread.
inline constexpr std::size_t kMaxConfigFileBytes = 16 * 1024 * 1024;

// "Tavrik Signing Agent" under the roaming application-data folder, which holds
// agent.toml and trusted_origins.toml; none when that folder cannot be found.
std::optional<std::filesystem::path> agent_config_folder();

// TAVRIK_AGENT_CONFIG unchanged (an empty value included), else agent.toml in
// "Tavrik Signing Agent" under the roaming application-data folder; none when
// there is no override and that folder cannot be found.
std::optional<std::filesystem::path> agent_config_path();

// The configuration at agent_config_path(): the defaults when there is no path
// or it names no regular file (nothing there, out of reach, a folder, a pipe,
// a device); otherwise what parse_agent_config gives for it.
Result<AgentConfig> load_agent_config();

// Reads and parses one file. Errors are err::Config with the path, ": " and the
// I/O error (a file larger than kMaxConfigFileBytes among them) or the TOML
// reader's (framed) error text.
Result<AgentConfig> parse_agent_config(const std::filesystem::path& path);

// The TOML text of agent.toml parsed into the record; the error is the TOML
// reader's error text, framed at the fault when its place is known.
std::expected<AgentConfig, std::string> parse_agent_config_text(std::string_view text);

// `text` with a leading "~/" replaced by the user's profile folder, the rest
// kept as written ("~//x" is the folder, "/" and "/x"); any other text, or a
// profile folder that cannot be found, gives the text unchanged.
std::filesystem::path expand_home(std::string_view text);

}  // namespace tavrik_sign_core::config
