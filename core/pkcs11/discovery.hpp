#pragma once

// Which PKCS#11 module libraries to try: the environment, agent.toml and the
// table of known drivers, in that order. Nothing here loads a module or logs.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/unique_list.hpp"

namespace tavrik_sign_core::pkcs11 {

// One module to try. After discovery `path` is canonical; after `--module` it is
// exactly what the user wrote.
struct ModuleEntry {
    std::filesystem::path path;
    std::string name;
    bool test_only = false;
};

// A configured path that does not name an existing regular file.
struct MissingModule {
    std::filesystem::path path;  // after "~/" expansion, not canonicalised
    std::string_view source;     // "TAVRIK_PKCS11_MODULE" or "agent.toml"
};

// A row of a driver table. The row holds views: the texts must outlive it, as
// the built-in table's literals do.
struct KnownDriver {
    std::string_view name;
    std::string_view vendor;
    std::vector<std::string_view> paths;  // tried in order; a "*" in the file name is a wildcard
    bool test_only = false;
};

// The built-in table of this platform (four rows, fixed order).
std::span<const KnownDriver> platform_known_drivers();

// The text by which paths compare: two paths with the same key are the same
// path (see same_path).
std::string path_key(const std::filesystem::path& path);

// Two paths are the same path when their components are equal byte for byte.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The found or missing modules being gathered, one entry per path.
struct PathKeyOf {
    template <class Entry>
    std::string operator()(const Entry& entry) const {
        return path_key(entry.path);
    }
};
template <class Entry>
using PathList = util::UniqueList<Entry, PathKeyOf>;

std::vector<ModuleEntry> discover_modules(const std::vector<std::filesystem::path>& config_paths,
                                          std::span<const KnownDriver> drivers);
std::vector<MissingModule> missing_configured_modules(
    const std::vector<std::filesystem::path>& config_paths);

void push_found_module(PathList<ModuleEntry>& list, const std::filesystem::path& path,
                       std::string name, bool test_only);
void push_missing_module(PathList<MissingModule>& list, std::string_view text,
                         std::string_view source);

// The entries of `pattern`'s folder whose file name matches its wildcard file
// name, sorted by path.
std::vector<std::filesystem::path> wildcard_matches(const std::filesystem::path& pattern);

// The name of a `--module` entry: the file name, or the whole path when it has none.
std::string module_label(const std::filesystem::path& path);

}  // namespace tavrik_sign_core::pkcs11
