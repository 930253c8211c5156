/*
 * Filters log events by level and target and writes each one that passes as a single line through
 * an installed writer. install publishes an immutable Logger under a mutex. emit and enabled take
 * a shared snapshot of it and test the event against the Filter's directives. emit then formats
 * the line with a UTC timestamp, the level, the shown message and escaped field values. Until
 * install runs, every event is dropped.
 */
#include "core/log/log.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/log/escaping.hpp"

namespace tavrik_sign_core::log {

namespace {

struct Logger {
    Filter filter;
    bool color = false;
    Writer writer;
};

std::mutex g_install_mutex;
std::shared_ptr<const Logger> g_logger;  // guarded by g_install_mutex

// Returns a copy of the shared pointer, so a logger replaced by a concurrent install stays alive
// until the caller's line is written.
std::shared_ptr<const Logger> current() {
    std::lock_guard lock(g_install_mutex);
    return g_logger;
}

// Outer empty means an unknown word, inner empty means "off"; letters are matched
// case-insensitively for ASCII only, so "WARN" and "Warn" both give Warn.
std::optional<std::optional<Level>> parse_level(std::string_view word) {
    std::string lower;
    for (char c : word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "trace")
        return Level::Trace;
    if (lower == "debug")
        return Level::Debug;
    if (lower == "info")
        return Level::Info;
    if (lower == "warn")
        return Level::Warn;
    if (lower == "error")
        return Level::Error;
    if (lower == "off")
        return std::optional<Level>{};
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    if (target.empty())
        return false;
    for (char c : target) {
        // Letters, digits, '_', ':' and '-', plus any byte from 0x80 up, so UTF-8 names pass
        // whole.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == ':' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
        if (!ok)
            return false;
    }
    return true;
}

std::string_view level_word(Level level) {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return " INFO";
        case Level::Warn:
            return " WARN";
        case Level::Error:
            return "ERROR";
    }
    return "ERROR";
}

std::string_view level_color(Level level) {
    switch (level) {
        case Level::Trace:
            return "\x1b[35m";
        case Level::Debug:
            return "\x1b[34m";
        case Level::Info:
            return "\x1b[32m";
        case Level::Warn:
            return "\x1b[33m";
        case Level::Error:
            return "\x1b[31m";
    }
    return "";
}

}  // namespace

// Comma-separated items: a level alone, a bare target, or target=level. Empty items are skipped,
// so a trailing comma is harmless, and any bad item rejects the whole text. An empty text gives no
// directives, which enables nothing.
std::optional<Filter> Filter::parse(std::string_view text) {
    std::vector<Directive> directives;
    while (true) {
        auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        if (!item.empty()) {
            auto eq = item.find('=');
            if (eq == std::string_view::npos) {
                if (auto level = parse_level(item)) {
                    directives.push_back({std::nullopt, *level});
                } else if (valid_target(item)) {
                    // A bare target lets every level of it through.
                    directives.push_back({std::string(item), Level::Trace});
                } else {
                    return std::nullopt;
                }
            } else {
                auto target = item.substr(0, eq);
                // An empty or unknown level after '=' fails here, so "x=" is rejected.
                auto level = parse_level(item.substr(eq + 1));
                if (!level || !valid_target(target))
                    return std::nullopt;
                directives.push_back({std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return Filter(std::move(directives));
}

// A targeted directive applies when it is a prefix of the event's target, and the longest such one
// wins over any untargeted directive; without one, the first untargeted directive applies. With
// "warn,a=debug,a::b=error", an event of target "a::b::c" uses error, and one of "z" uses warn.
bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (d.target) {
            if (!target.starts_with(*d.target))
                continue;
            if (!best || !best->target || best->target->size() < d.target->size())
                best = &d;
        } else if (!best) {
            best = &d;
        }
    }
    // No matching directive, or one set to off, drops the event.
    if (!best || !best->level)
        return false;
    // The event passes when its level is at or above the directive's.
    return level >= *best->level;
}

// The lowest level named by any directive, skipping off; empty when none names a level.
std::optional<Level> Filter::most_verbose() const {
    std::optional<Level> result;
    for (const auto& d : directives_) {
        if (d.level && (!result || *d.level < *result))
            result = d.level;
    }
    return result;
}

std::string utc_timestamp() {
    using namespace std::chrono;
    // Truncated to microseconds, which fills the six fractional digits below; floor cuts off the
    // day, so the remainder is the time of day.
    const auto now = time_point_cast<microseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

std::string format_line(std::string_view timestamp, Level level, std::string_view message,
                        std::initializer_list<Field> fields, bool color) {
    std::string line;
    line.reserve(64 + message.size());
    if (color) {
        line += "\x1b[2m";
        line += timestamp;
        line += "\x1b[0m ";
        line += level_color(level);
        line += level_word(level);
        line += "\x1b[0m ";
    } else {
        line += timestamp;
        line += ' ';
        line += level_word(level);
        line += ' ';
    }
    // The message may hold several lines; a field value stays on its line,
    // so that no value can forge a log line of its own.
    append_shown_text(line, message, LineEnds::Keep);
    for (const auto& field : fields) {
        line += ' ';
        if (color) {
            line += "\x1b[3m";
            line += field.name;
            line += "\x1b[0m\x1b[2m=\x1b[0m";
        } else {
            line += field.name;
            line += '=';
        }
        append_shown_text(line, field.value, LineEnds::Escape);
    }
    line += '\n';
    return line;
}

void install(Filter filter, bool color, Writer writer) {
    auto logger =
        std::make_shared<const Logger>(Logger{std::move(filter), color, std::move(writer)});
    std::lock_guard lock(g_install_mutex);
    g_logger = std::move(logger);
}

bool enabled(Level level, std::string_view target) {
    auto logger = current();
    return logger && logger->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
    auto logger = current();
    if (!logger || !logger->filter.enabled(level, target))
        return;
    // Formatting happens only after the filter passes, and the writer gets the whole line with its
    // newline.
    logger->writer(format_line(utc_timestamp(), level, message, fields, logger->color));
}

}  // namespace tavrik_sign_core::log
