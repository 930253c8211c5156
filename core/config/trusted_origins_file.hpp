#pragma once

// Locating and reading trusted_origins.toml. A file that cannot be read adds
// nothing; a file that is not valid adds nothing either, after a warning.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_sign_core::config {

// The contents of trusted_origins.toml; entries are normalised only when the
// set is built.
struct TrustedOriginsFile {
    std::vector<std::string> origins;
};

// TAVRIK_AGENT_TRUSTED unchanged, else trusted_origins.toml in the per-user
// configuration folder; none when that folder cannot be found.
std::optional<std::filesystem::path> trusted_origins_path();

// The file's `origins` in file order; empty when there is no path, the file
// cannot be read, or it is not a valid file (then a WARN event names why).
std::vector<std::string> load_trusted_origins_file(
    const std::optional<std::filesystem::path>& path);

// The document read as TrustedOriginsFile, or the TOML reader's error text
// (framed at the fault when its place is known).
std::expected<TrustedOriginsFile, std::string> parse_trusted_origins_file(std::string_view text);

}  // namespace tavrik_sign_core::config
