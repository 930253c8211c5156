/*
 * Builds the process logger: a `-v` count or the log-filter variable picks the filter, NO_COLOR
 * picks the colour, and each line goes to standard error.
 */
#include "cli/logging.hpp"

#include <fmt/format.h>

#include "core/platform/console.hpp"
#include "core/platform/env.hpp"

namespace tavrik_sign {

namespace log = tavrik_sign_core::log;

// Zero gives warn, one gives info, and any count from two up gives debug, for example 1 gives
// "tavrik_sign_core=info,tavrik_sign=info".
std::string builtin_filter_text(std::uint8_t verbose) {
    const std::string_view level = verbose == 0 ? "warn" : verbose == 1 ? "info" : "debug";
    return fmt::format("tavrik_sign_core={},tavrik_sign={}", level, level);
}

log::Filter logging_filter(std::uint8_t verbose, const std::optional<std::string>& variable) {
    if (variable) {
        if (auto chosen = log::Filter::parse(*variable))
            return std::move(*chosen);
    }
    // A variable that does not parse falls back silently.
    return *log::Filter::parse(builtin_filter_text(verbose));
}

// An unset or empty NO_COLOR keeps colour; any other value, "0" included, turns it off.
bool logging_color(const std::optional<std::string>& no_color) {
    return !no_color || no_color->empty();
}

void init_logging(std::uint8_t verbose) {
    namespace platform = tavrik_sign_core::platform;
    log::install(logging_filter(verbose, platform::env_text(kLogFilterVariable)),
                 logging_color(platform::env_text("NO_COLOR")),
                 [](std::string_view line) { platform::write_stderr(line); });
}

}  // namespace tavrik_sign
