/*
 * Gathers candidate PKCS#11 module paths from the TAVRIK_PKCS11_MODULE variable, the agent.toml
 * paths and a driver table, and keeps only those that name a regular file. It also lists,
 * separately, the configured paths that name no such file. Every entry goes through a PathList
 * keyed by path_key, so paths that differ only in repeated or trailing separators count as one.
 * Found modules are stored in canonical form when that succeeds, so two spellings of one file also
 * collapse. A wildcard file name in a driver path expands to its sorted folder matches, and each
 * match is then pushed.
 */
#include "core/pkcs11/discovery.hpp"

#include <algorithm>

#include "core/config/agent_config.hpp"
#include "core/platform/env.hpp"
#include "core/platform/fs.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

constexpr std::string_view kModuleVariable = "TAVRIK_PKCS11_MODULE";
constexpr std::string_view kAgentToml = "agent.toml";

// The pieces of TAVRIK_PKCS11_MODULE between ";", empty ones skipped and none
// trimmed: blanks belong to the path.
std::vector<std::string> module_variable_pieces() {
    std::vector<std::string> pieces;
    const auto value = platform::env_text(kModuleVariable);
    // An unset variable yields no pieces.
    if (!value)
        return pieces;
    std::string_view rest = *value;
    while (!rest.empty()) {
        // The min turns "no ';' found" into the end of the text, so the last piece is taken whole.
        // For example, "a;;b" gives "a" at cut 1, skips the empty piece between the separators,
        // then takes "b" to the end.
        const std::size_t cut = std::min(rest.find(';'), rest.size());
        if (cut > 0)
            pieces.emplace_back(rest.substr(0, cut));
        // Dropping cut+1 also drops the separator; the cap at the size lets a final piece with no
        // ';' after it empty the rest instead of running past it.
        rest.remove_prefix(std::min(cut + 1, rest.size()));
    }
    return pieces;
}

std::string path_text(const std::filesystem::path& path) {
    // The native bytes become text lossily, so a path that is not valid UTF-8 still gets a label
    // or key text.
    return util::utf8_lossy(path.native());
}

bool names_regular_file(const std::filesystem::path& path) {
    return platform::file_kind(path) == platform::FileKind::File;
}

// The names of a path, without the separators; `rooted` tells an absolute path.
struct Components {
    bool rooted = false;
    std::vector<std::string_view> names;
};

// The names are views into `native`, which must outlive the result. Empty names from doubled or
// trailing "/" are dropped: "/usr//lib/" gives rooted with the names "usr" and "lib".
Components components_of(const std::string& native) {
    Components parts;
    std::string_view rest = native;
    parts.rooted = rest.starts_with('/');
    while (!rest.empty()) {
        const std::size_t cut = std::min(rest.find('/'), rest.size());
        if (cut > 0)
            parts.names.push_back(rest.substr(0, cut));
        rest.remove_prefix(std::min(cut + 1, rest.size()));
    }
    return parts;
}

void push_driver_path(PathList<ModuleEntry>& list, const KnownDriver& driver,
                      std::string_view text) {
    const std::filesystem::path path = config::expand_home(text);
    const std::string file_name = path.filename().native();
    // Only a file name that is valid UTF-8 and contains "*" is expanded. Any other name, including
    // one with "*" only in a folder, is pushed as written and kept only if it is a regular file.
    if (util::is_valid_utf8(file_name) && file_name.find('*') != std::string::npos) {
        for (const auto& match : wildcard_matches(path)) {
            push_found_module(list, match, std::string(driver.name), driver.test_only);
        }
        return;
    }
    push_found_module(list, path, std::string(driver.name), driver.test_only);
}

}  // namespace

std::vector<ModuleEntry> discover_modules(const std::vector<std::filesystem::path>& config_paths,
                                          std::span<const KnownDriver> drivers) {
    PathList<ModuleEntry> list;
    // Sources go in priority order (environment, then agent.toml, then the driver table), so an
    // earlier source claims a path that a later one also names.
    for (const auto& piece : module_variable_pieces()) {
        push_found_module(list, config::expand_home(piece), "configurado (TAVRIK_PKCS11_MODULE)",
                          false);
    }
    for (const auto& path : config_paths) {
        push_found_module(list, config::expand_home(path_text(path)), "configurado (agent.toml)",
                          false);
    }
    for (const auto& driver : drivers) {
        for (const auto text : driver.paths) push_driver_path(list, driver, text);
    }
    return std::move(list).release();
}

std::vector<MissingModule> missing_configured_modules(
    const std::vector<std::filesystem::path>& config_paths) {
    const auto pieces = module_variable_pieces();
    PathList<MissingModule> list;
    list.reserve(pieces.size() + config_paths.size());
    // Parsing the variable the same way as discover_modules keeps the two functions in agreement
    // on which pieces are configured.
    for (const auto& piece : pieces) push_missing_module(list, piece, kModuleVariable);
    for (const auto& path : config_paths) push_missing_module(list, path_text(path), kAgentToml);
    return std::move(list).release();
}

void push_found_module(PathList<ModuleEntry>& list, const std::filesystem::path& path,
                       std::string name, bool test_only) {
    if (!names_regular_file(path))
        return;
    // The first source to name a module keeps its name and test flag.
    list.push(
        ModuleEntry{platform::canonical_path(path).value_or(path), std::move(name), test_only});
}

void push_missing_module(PathList<MissingModule>& list, std::string_view text,
                         std::string_view source) {
    // Missing entries keep the expanded path, not a canonical one, since there is no file to
    // resolve.
    std::filesystem::path path = config::expand_home(text);
    if (!names_regular_file(path))
        list.push(MissingModule{std::move(path), source});
}

std::vector<std::filesystem::path> wildcard_matches(const std::filesystem::path& pattern) {
    const std::filesystem::path folder = pattern.parent_path();
    const std::string file_name = pattern.filename().native();
    const std::size_t star = file_name.find('*');
    // A pattern without a folder part, such as a bare "lib*.so", matches nothing; so does a file
    // name with no "*".
    if (folder.empty() || star == std::string::npos)
        return {};
    const std::string_view prefix = std::string_view(file_name).substr(0, star);
    // Only the first "*" is a wildcard; any later "*" belongs to the suffix and must appear
    // literally.
    const std::string_view suffix = std::string_view(file_name).substr(star + 1);

    auto names = platform::list_folder(folder);
    // An unreadable folder gives no matches rather than an error.
    if (!names)
        return {};
    std::vector<std::string> matching;
    for (auto& name : *names) {
        // The length check keeps prefix and suffix from overlapping: for "lib*lib" the name "lib"
        // starts and ends right but is shorter than 6 bytes, so it is rejected.
        if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
            name.ends_with(suffix) && util::is_valid_utf8(name)) {
            matching.push_back(std::move(name));
        }
    }
    // Byte order of the names is the path order within one folder.
    std::sort(matching.begin(), matching.end());
    std::vector<std::filesystem::path> paths;
    paths.reserve(matching.size());
    for (const auto& name : matching) paths.push_back(folder / name);
    return paths;
}

std::string module_label(const std::filesystem::path& path) {
    const Components parts = components_of(path.native());
    std::string_view last = parts.names.empty() ? std::string_view() : parts.names.back();
    // A trailing "." stands for its folder, whose name is the label.
    if (last == "." && parts.names.size() > 1)
        last = parts.names[parts.names.size() - 2];
    // A path with no names ("" or "/"), or one ending in ".." or a lone ".", has no usable name,
    // so the whole path text is the label. For example, "/opt/x/." gives "x" and "/" gives "/".
    if (last.empty() || last == "." || last == "..")
        return path_text(path);
    return util::utf8_lossy(last);
}

std::string path_key(const std::filesystem::path& path) {
    // Names hold no "/", so joining them with it keeps them apart; a rooted
    // path's key alone begins with "/".
    const Components parts = components_of(path.native());
    // For example, "/a//b/" gives "/a/b" and "a/b" gives "a/b". "." and ".." stay as names, so
    // "a/./b" and "a/b" get different keys.
    std::string key = parts.rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.names.size(); ++i) {
        if (i > 0)
            key += '/';
        key += parts.names[i];
    }
    return key;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Compares keys only; the filesystem is not consulted.
    return path_key(a) == path_key(b);
}

}  // namespace tavrik_sign_core::pkcs11
