#pragma once

// The process-wide logger of the program: standard error, the filter chosen
// from `-v` or the log-filter variable, colour unless NO_COLOR.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/log/log.hpp"

namespace tavrik_sign {

// Directives here replace the built-in filter when every one of them is valid.
inline constexpr std::string_view kLogFilterVariable = "TAVRIK_LOG";

// "tavrik_sign_core=<level>,tavrik_sign=<level>" with "warn", "info" or
// "debug" for no, one, or two and more `-v`.
std::string builtin_filter_text(std::uint8_t verbose);
// The filter for a `-v` count and the value of the log-filter variable (empty
// when unset or not valid Unicode).
tavrik_sign_core::log::Filter logging_filter(std::uint8_t verbose,
                                             const std::optional<std::string>& variable);
// Colour unless NO_COLOR holds a non-empty text.
bool logging_color(const std::optional<std::string>& no_color);

// Builds the logger from the environment and installs it for the process.
void init_logging(std::uint8_t verbose);

}  // namespace tavrik_sign
