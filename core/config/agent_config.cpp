/*
 * Locates, reads and parses agent.toml into an AgentConfig. The path comes from
 * TAVRIK_AGENT_CONFIG or from the roaming application-data folder. The file is read with a size
 * cap and checked for UTF-8, then parse_toml turns it into a table. Its entries are walked in file
 * order by read_field, which fills the three known fields and stops at the first fault. A read
 * that fails for lack of a regular file gives the defaults in load_agent_config, but is an error
 * in parse_agent_config.
 */
#include "core/config/agent_config.hpp"

#include <fmt/format.h>

#include <array>

#include "core/config/toml_frame.hpp"
#include "core/platform/env.hpp"
#include "core/platform/folders.hpp"
#include "core/platform/fs.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::config {

namespace {

constexpr std::string_view kFolderName = "Tavrik Signing Agent";
constexpr std::string_view kFileName = "agent.toml";
constexpr std::array<std::string_view, 3> kFields = {"pkcs11_modules", "allowed_origins",
                                                     "allow_insecure_localhost"};

// A fault of the record, with the region of the file it concerns.
struct RecordFault {
    std::string message;
    toml::source_region where;
    // A view rather than a copy: every key path stored here is one of the kFields constants or
    // empty, so the view outlives the fault.
    std::string_view key_path;
};

RecordFault invalid_type(const toml::node& node, std::string_view expected,
                         std::string_view key_path) {
    // The region belongs to the offending node, so for a bad array element the frame points at
    // that element rather than at the whole array.
    return RecordFault{invalid_type_message(node, expected), node.source(), key_path};
}

std::optional<RecordFault> read_strings(const toml::node& node, std::string_view key,
                                        std::string_view element_kind,
                                        std::vector<std::string>& out) {
    const toml::array* array = node.as_array();
    if (array == nullptr)
        return invalid_type(node, "a sequence", key);
    for (const toml::node& element : *array) {
        const auto* text = element.as_string();
        if (text == nullptr)
            return invalid_type(element, element_kind, key);
        out.push_back(**text);
    }
    return std::nullopt;
}

// A TOML table holds each key once, so no field can reach the record twice.
std::optional<RecordFault> read_field(const toml::key& key, const toml::node& node,
                                      AgentConfig& config) {
    const std::string_view name = key.str();
    if (name == kFields[0]) {
        std::vector<std::string> paths;
        // kFields[0] is passed rather than `name`, so the stored key path views a constant and not
        // the key's own storage.
        auto fault = read_strings(node, kFields[0], "path string", paths);
        for (auto& path : paths) config.pkcs11_modules.emplace_back(std::move(path));
        return fault;
    }
    if (name == kFields[1]) {
        return read_strings(node, kFields[1], "a string", config.allowed_origins);
    }
    if (name == kFields[2]) {
        const auto* flag = node.as_boolean();
        if (flag == nullptr)
            return invalid_type(node, "a boolean", kFields[2]);
        config.allow_insecure_localhost = **flag;
        return std::nullopt;
    }
    // An unknown key is framed at the key itself, e.g. "colour = 1" gives "unknown field `colour`,
    // expected one of …".
    return RecordFault{fmt::format("unknown field `{}`, expected one of `{}`, `{}`, `{}`", name,
                                   kFields[0], kFields[1], kFields[2]),
                       key.source(),
                       {}};
}

// The shared tail of load_agent_config and parse_agent_config; it takes the read result, so each
// caller first decides what a failed read means.
Result<AgentConfig> config_from_read(const std::filesystem::path& path,
                                     std::expected<std::string, platform::IoError> content) {
    const std::string shown = util::utf8_lossy(path.native()) + ": ";
    if (!content)
        return fail(err::Config{shown + content.error().text});
    // Checked before parsing, so the reader only sees valid UTF-8 and an encoding fault gets its
    // own message.
    if (!util::is_valid_utf8(*content)) {
        return fail(err::Config{shown + "stream did not contain valid UTF-8"});
    }
    auto config = parse_agent_config_text(*content);
    if (!config)
        return fail(err::Config{shown + config.error()});
    return std::move(*config);
}

}  // namespace

std::expected<AgentConfig, std::string> parse_agent_config_text(std::string_view text) {
    auto root = parse_toml(text);
    if (!root)
        return std::unexpected(std::move(root.error()));
    AgentConfig config;
    // Entries are visited in the order they appear in the file, so the reported fault is the
    // earliest one there, not the first by name.
    for (const auto& [key, node] : entries_in_file_order(*root)) {
        if (auto fault = read_field(*key, *node, config)) {
            return std::unexpected(
                toml_fault_text(text, fault->message, fault->where, fault->key_path));
        }
    }
    return config;
}

std::optional<std::filesystem::path> agent_config_folder() {
    auto folder = platform::roaming_app_data_folder();
    if (!folder)
        return std::nullopt;
    return *folder / kFolderName;
}

std::optional<std::filesystem::path> agent_config_path() {
    // The override replaces the whole path, folder and file name alike.
    if (auto value = platform::env_text("TAVRIK_AGENT_CONFIG")) {
        return std::filesystem::path(*value);
    }
    auto folder = agent_config_folder();
    if (!folder)
        return std::nullopt;
    return *folder / kFileName;
}

Result<AgentConfig> load_agent_config() {
    const auto path = agent_config_path();
    if (!path)
        return AgentConfig{};
    // Only a regular file is read; anything else means "no configuration",
    // silently. The test is made before opening and again on the opened file,
    // so a pipe never stalls us and a device is never opened.
    auto content = platform::read_whole_file(*path, kMaxConfigFileBytes);
    // Only a missing regular file means defaults; a too-large file or any other I/O failure is
    // still reported, with the path.
    if (!content && content.error().no_regular_file)
        return AgentConfig{};
    return config_from_read(*path, std::move(content));
}

Result<AgentConfig> parse_agent_config(const std::filesystem::path& path) {
    // There is no fallback to defaults here: a missing file becomes an err::Config.
    return config_from_read(path, platform::read_whole_file(path, kMaxConfigFileBytes));
}

std::filesystem::path expand_home(std::string_view text) {
    if (!text.starts_with("~/"))
        return std::filesystem::path(text);
    auto profile = platform::user_profile_folder();
    if (!profile)
        return std::filesystem::path(text);
    // The rest is appended as written: "~//x" stays below the profile folder.
    std::filesystem::path expanded = *profile / "";
    // Concatenation, unlike operator/, never lets the remainder start a new root; e.g. profile P
    // and "~/a" give P/a.
    expanded += text.substr(2);
    return expanded;
}

}  // namespace tavrik_sign_core::config
