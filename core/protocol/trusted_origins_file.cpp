/*
 * Finds, parses and loads the optional trusted_origins.toml. trusted_origins_path takes an
 * environment override, or else the roaming app-data folder. load_trusted_origins_file reads the
 * file, checks that it is UTF-8 and calls parse_trusted_origins_file. The parser turns toml++
 * parse exceptions and shape faults into one framed message. A record may hold only an `origins`
 * array of strings; any other key or type is a Fault that carries its source region. On any
 * failure, load returns an empty list, and logs a warning only when the file was read but did not
 * parse.
 */
#include "core/protocol/trusted_origins_file.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/log/log.hpp"
#include "core/platform/env.hpp"
#include "core/platform/folders.hpp"
#include "core/platform/fs.hpp"
#include "core/toml_frame.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::config {

namespace {

constexpr std::string_view kLogTarget = "tavrik_sign_core::config";
constexpr std::string_view kFolderName = "Tavrik Signing Agent";
constexpr std::string_view kFileName = "trusted_origins.toml";

// A fault of the record and the region of the file it concerns.
struct Fault {
    std::string message;
    toml::source_region where;
};

// How the reader describes a value of the wrong type (as for agent.toml).
std::string describe_value(const toml::node& node) {
    // Scalars are described by type and value, while containers, dates and times are described by
    // kind alone.
    switch (node.type()) {
        case toml::node_type::string:
            return "string " + log::debug_text(**node.as_string());
        case toml::node_type::integer:
            return fmt::format("integer `{}`", **node.as_integer());
        case toml::node_type::floating_point: {
            std::string text = fmt::format("{}", **node.as_floating_point());
            // A float printed with no point, exponent or 'n' (as in nan or inf) gains ".0", so 3.0
            // reads as `3.0` rather than `3`.
            if (text.find_first_of(".eEn") == std::string::npos)
                text += ".0";
            return "floating point `" + text + "`";
        }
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
        // A node of type none falls out of the switch to the generic "value".
        case toml::node_type::none:
            break;
    }
    return "value";
}

Fault invalid_type(const toml::node& node, std::string_view expected) {
    return Fault{"invalid type: " + describe_value(node) + ", expected " + std::string(expected),
                 node.source()};
}

std::expected<std::vector<std::string>, Fault> read_origins(const toml::node& node) {
    const toml::array* array = node.as_array();
    // Anything other than an array is a type fault placed at the value itself.
    if (!array)
        return std::unexpected(invalid_type(node, "a sequence"));
    std::vector<std::string> origins;
    for (const toml::node& element : *array) {
        const auto* origin = element.as_string();
        // The first element that is not a string ends the read, and no partial list is returned.
        if (!origin)
            return std::unexpected(invalid_type(element, "a string"));
        origins.push_back(**origin);
    }
    return origins;
}

// The table is ordered by name; the first fault in the file is the one reported.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(
    const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
    // Sorting by the start position of each key puts the keys back in the order they were written.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first->source().begin < b.first->source().begin;
    });
    return entries;
}

std::expected<protocol::TrustedOriginsFile, Fault> read_record(const toml::table& table) {
    protocol::TrustedOriginsFile file;
    // A TOML table holds each key once, so `origins` cannot reach the record twice.
    for (const auto& [key, node] : in_file_order(table)) {
        // Any key other than origins is a fault placed at the key, and the message names that key.
        if (key->str() != "origins")
            return std::unexpected(Fault{
                fmt::format("unknown field `{}`, expected `origins`", key->str()), key->source()});
        auto origins = read_origins(*node);
        if (!origins)
            return std::unexpected(std::move(origins.error()));
        file.origins = std::move(*origins);
    }
    return file;
}

std::string fault_text(std::string_view text, const Fault& fault) {
    const toml::source_region& where = fault.where;
    // A fault without a start position gets the unplaced form of the message. Otherwise the begin
    // and end line and column frame the excerpt of the text.
    if (!where.begin)
        return unplaced_toml_error(fault.message);
    return frame_toml_error(text, {where.begin.line, where.begin.column},
                            {where.end.line, where.end.column}, fault.message);
}

}  // namespace

std::optional<std::filesystem::path> trusted_origins_path() {
    // When TAVRIK_AGENT_TRUSTED is set, it names the file outright and the folder lookup is
    // skipped.
    if (auto value = platform::env_text("TAVRIK_AGENT_TRUSTED"))
        return std::filesystem::path(*value);
    auto folder = platform::roaming_app_data_folder();
    // Without a roaming folder there is no path, and load_trusted_origins_file then returns an
    // empty list.
    if (!folder)
        return std::nullopt;
    return *folder / kFolderName / kFileName;
}

std::expected<protocol::TrustedOriginsFile, std::string> parse_trusted_origins_file(
    std::string_view text) {
    toml::table table;
    // The packaged reader is built to throw; its error is turned into a value
    // here, where it arises.
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return std::unexpected(
            fault_text(text, Fault{std::string(error.description()), error.source()}));
    }
    // Shape faults are found only after the whole text has parsed as TOML.
    auto file = read_record(table);
    if (!file)
        return std::unexpected(fault_text(text, file.error()));
    return std::move(*file);
}

std::vector<std::string> load_trusted_origins_file(
    const std::optional<std::filesystem::path>& path) {
    if (!path)
        return {};
    // Missing, a folder, out of reach or not UTF-8: the file is optional, so it
    // simply adds nothing.
    auto text = platform::read_whole_file(*path);
    if (!text || !util::is_valid_utf8(*text))
        return {};

    auto file = parse_trusted_origins_file(*text);
    // A parse or shape fault is logged as a warning, giving the path and the framed message. No
    // part of a faulty file is used.
    if (!file) {
        log::emit(log::Level::Warn, kLogTarget,
                  util::utf8_lossy(path->native()) + ": " + file.error());
        return {};
    }
    return std::move(file->origins);
}

}  // namespace tavrik_sign_core::config
