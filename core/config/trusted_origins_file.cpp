#include "core/config/trusted_origins_file.hpp"

#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/config/agent_config.hpp"
#include "core/config/toml_frame.hpp"
#include "core/log/log.hpp"
#include "core/platform/env.hpp"
#include "core/platform/fs.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::config {

namespace {

constexpr std::string_view kLogTarget = "tavrik_sign_core::config";
constexpr std::string_view kFileName = "trusted_origins.toml";

// A fault of the record and the region of the file it concerns.
struct Fault {
    std::string message;
    toml::source_region where;
};

std::expected<std::vector<std::string>, Fault> read_origins(const toml::node& node) {
    const toml::array* array = node.as_array();
    if (!array)
        return std::unexpected(Fault{invalid_type_message(node, "a sequence"), node.source()});
    std::vector<std::string> origins;
    for (const toml::node& element : *array) {
        const auto* origin = element.as_string();
        if (!origin)
            return std::unexpected(
                Fault{invalid_type_message(element, "a string"), element.source()});
        origins.push_back(**origin);
    }
    return origins;
}

std::expected<TrustedOriginsFile, Fault> read_record(const toml::table& table) {
    TrustedOriginsFile file;
    // A TOML table holds each key once, so `origins` cannot reach the record twice.
    for (const auto& [key, node] : entries_in_file_order(table)) {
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

}  // namespace

std::optional<std::filesystem::path> trusted_origins_path() {
    if (auto value = platform::env_text("TAVRIK_AGENT_TRUSTED"))
        return std::filesystem::path(*value);
    auto folder = agent_config_folder();
    if (!folder)
        return std::nullopt;
    return *folder / kFileName;
}

std::expected<TrustedOriginsFile, std::string> parse_trusted_origins_file(std::string_view text) {
    auto table = parse_toml(text);
    if (!table)
        return std::unexpected(std::move(table.error()));
    auto file = read_record(*table);
    if (!file)
        return std::unexpected(toml_fault_text(text, file.error().message, file.error().where));
    return std::move(*file);
}

std::vector<std::string> load_trusted_origins_file(
    const std::optional<std::filesystem::path>& path) {
    if (!path)
        return {};
    const auto ignored = [&](std::string_view why) {
        log::emit(log::Level::Warn, kLogTarget,
                  util::utf8_lossy(path->native()) + ": " + std::string(why));
        return std::vector<std::string>{};
    };
    // Missing, out of reach, anything but a regular file (never read) or not
    // UTF-8: the file is optional, so it simply adds nothing. One too large
    // to be a list of origins is a mistake worth a word, as an invalid one is.
    auto text = platform::read_whole_file(*path, kMaxConfigFileBytes);
    if (!text && text.error().too_large)
        return ignored(text.error().text);
    if (!text || !util::is_valid_utf8(*text))
        return {};

    auto file = parse_trusted_origins_file(*text);
    if (!file)
        return ignored(file.error());
    return std::move(file->origins);
}

}  // namespace tavrik_sign_core::config
