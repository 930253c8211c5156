/*
 * Reads the agent's optional TOML settings file into an AgentConfig. The path comes from an
 * environment override or from the roaming application-data folder. The file is read and checked
 * for UTF-8, then parsed with toml++, and the three known fields are copied. Every fault becomes
 * one text: either a syntax error taken from the reader's exception, or the first field fault in
 * file order, framed at its place in the text when one is known. No path, no file kind, or a
 * directory gives the default record instead of an error.
 */
#include "core/config.hpp"

#include <fmt/format.h>

#include <toml++/toml.h>
#include <algorithm>
#include <array>

#include "core/log/log.hpp"
#include "core/platform/env.hpp"
#include "core/platform/folders.hpp"
#include "core/platform/fs.hpp"
#include "core/toml_frame.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::config {

namespace {

constexpr std::string_view kFolderName = "Tavrik Signing Agent";
constexpr std::string_view kFileName = "agent.toml";
// The only keys read_field accepts, listed in the same order the unknown-field message uses.
constexpr std::array<std::string_view, 3> kFields = {"pkcs11_modules", "allowed_origins",
                                                     "allow_insecure_localhost"};

// A fault of the record, with the region it concerns.
struct RecordFault {
    std::string message;
    // Where in the text the fault lies; a begin line of 0 is taken as no known place, and the key
    // path is used instead.
    toml::source_region where;
    // The key the fault concerns; it is read only when the region has no line, and it is empty for
    // an unknown field.
    std::string key_path;
};

// NaN is caught by self-inequality, since NaN never compares equal to itself. Infinity formats
// with an "n" in it, so it gets no suffix.
std::string float_text(double value) {
    if (value != value)
        return "NaN";
    // e.g. 3.0 formats as "3" and becomes "3.0", while 1e20 formats with an "e" and is kept as is.
    std::string text = fmt::format("{}", value);
    // A whole number still reads as a float.
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

// How the reader describes a value of the wrong type.
std::string describe_value(const toml::node& node) {
    // Strings go through log::debug_text; numbers and booleans appear in backticks, while
    // containers and dates are named only by their kind. e.g. an integer 5 gives "integer `5`".
    switch (node.type()) {
        case toml::node_type::string:
            return "string " + log::debug_text(**node.as_string());
        case toml::node_type::integer:
            return fmt::format("integer `{}`", **node.as_integer());
        case toml::node_type::floating_point:
            return "floating point `" + float_text(**node.as_floating_point()) + "`";
        case toml::node_type::boolean:
            return fmt::format("boolean `{}`", **node.as_boolean());
        case toml::node_type::array:
            return "sequence";
        case toml::node_type::table:
            return "map";
        case toml::node_type::date:
            return "date";
        case toml::node_type::time:
            return "time";
        case toml::node_type::date_time:
            return "datetime";
        case toml::node_type::none:
            break;
    }
    // Reached only for node_type::none.
    return "value";
}

// The region is the node's own, so the frame points at the wrongly typed value rather than at its
// key.
RecordFault invalid_type(const toml::node& node, std::string_view expected,
                         std::string_view key_path) {
    return RecordFault{
        "invalid type: " + describe_value(node) + ", expected " + std::string(expected),
        node.source(), std::string(key_path)};
}

// Stops at the first element that is not a string, and the error names `element_kind`; the
// elements before it have already been appended to `out`.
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

std::optional<RecordFault> read_field(const toml::key& key, const toml::node& node,
                                      AgentConfig& config) {
    const std::string_view name = key.str();
    if (name == kFields[0]) {
        // Paths are gathered as strings and converted afterwards; any fault still reaches the
        // caller, which then drops the whole record.
        std::vector<std::string> paths;
        auto fault = read_strings(node, name, "path string", paths);
        for (auto& path : paths) config.pkcs11_modules.emplace_back(std::move(path));
        return fault;
    }
    if (name == kFields[1])
        return read_strings(node, name, "a string", config.allowed_origins);
    if (name == kFields[2]) {
        const auto* flag = node.as_boolean();
        if (flag == nullptr)
            return invalid_type(node, "a boolean", name);
        config.allow_insecure_localhost = **flag;
        return std::nullopt;
    }
    // Any other key is a fault placed at the key itself, with an empty key path.
    return RecordFault{fmt::format("unknown field `{}`, expected one of `{}`, `{}`, `{}`", name,
                                   kFields[0], kFields[1], kFields[2]),
                       key.source(), std::string()};
}

// Orders positions by line first, then by column.
bool earlier(const toml::source_position& a, const toml::source_position& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

std::string fault_text(std::string_view text, std::string_view message,
                       const toml::source_region& where, std::string_view key_path) {
    // Without a known line there is nothing to frame, so only the message and the key path are
    // given.
    if (where.begin.line == 0)
        return unplaced_toml_error(message, key_path);
    return frame_toml_error(text, {where.begin.line, where.begin.column},
                            {where.end.line, where.end.column}, message);
}

}  // namespace

std::expected<AgentConfig, std::string> parse_agent_config_text(std::string_view text) {
    // The packaged reader reports syntax faults only by throwing.
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        // The exception's own region frames the syntax fault; no key path is known at this point.
        return std::unexpected(fault_text(text, error.description(), error.source(), {}));
    }
    // The table is ordered by name; the first fault in the file is the one reported.
    std::vector<std::pair<const toml::key*, const toml::node*>> fields;
    // The pointers point into `root`, which outlives the loop that reads through them.
    for (auto&& [key, node] : root) fields.emplace_back(&key, &node);
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) {
        return earlier(a.first->source().begin, b.first->source().begin);
    });
    AgentConfig config;
    for (const auto& [key, node] : fields) {
        // Only the first fault is reported, and the partly filled config is dropped.
        if (auto fault = read_field(*key, *node, config)) {
            return std::unexpected(fault_text(text, fault->message, fault->where, fault->key_path));
        }
    }
    return config;
}

std::optional<std::filesystem::path> agent_config_path() {
    // The override takes precedence over the folder and is used unchanged.
    if (auto value = platform::env_text("TAVRIK_AGENT_CONFIG"))
        return std::filesystem::path(*value);
    auto folder = platform::roaming_app_data_folder();
    if (!folder)
        return std::nullopt;
    // e.g. folder F gives F / "Tavrik Signing Agent" / "agent.toml".
    return *folder / kFolderName / kFileName;
}

Result<AgentConfig> load_agent_config() {
    const auto path = agent_config_path();
    if (!path)
        return AgentConfig{};
    // Only a file is read; anything else means "no configuration", silently.
    const auto kind = platform::file_kind(*path);
    if (!kind || *kind == platform::FileKind::Directory)
        return AgentConfig{};
    return parse_agent_config(*path);
}

Result<AgentConfig> parse_agent_config(const std::filesystem::path& path) {
    // Every error starts with the path in lossy UTF-8 followed by ": ", so the user sees which
    // file failed.
    const std::string shown = util::utf8_lossy(path.native()) + ": ";
    auto content = platform::read_whole_file(path);
    if (!content)
        return fail(err::Config{shown + content.error().text});
    // The text is checked before parsing, so the reader only ever sees valid UTF-8 and an encoding
    // fault gets its own message.
    if (!util::is_valid_utf8(*content)) {
        return fail(err::Config{shown + "stream did not contain valid UTF-8"});
    }
    auto config = parse_agent_config_text(*content);
    if (!config)
        return fail(err::Config{shown + config.error()});
    return std::move(*config);
}

std::filesystem::path expand_home(std::string_view text) {
    // Only a leading "~/" is expanded: "~" alone or "~name/x" is returned as written.
    if (!text.starts_with("~/"))
        return std::filesystem::path(text);
    auto profile = platform::user_profile_folder();
    if (!profile)
        return std::filesystem::path(text);
    // The rest is joined with operator/, e.g. profile P and "~/a/b" give P/a/b.
    return *profile / text.substr(2);
}

}  // namespace tavrik_sign_core::config
