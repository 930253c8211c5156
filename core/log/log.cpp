#include "core/log/log.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace tavrik_sign_core::log {

namespace {

struct Logger {
    Filter filter;
    bool color = false;
    Writer writer;
};

std::mutex g_install_mutex;
std::shared_ptr<const Logger> g_logger;  // guarded by g_install_mutex

std::shared_ptr<const Logger> current() {
    std::lock_guard lock(g_install_mutex);
    return g_logger;
}

std::optional<std::optional<Level>> parse_level(std::string_view word) {
    std::string lower;
    for (char c : word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn") return Level::Warn;
    if (lower == "error") return Level::Error;
    if (lower == "off") return std::optional<Level>{};
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    for (char c : target) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == ':' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
        if (!ok) return false;
    }
    return true;
}

std::string_view level_word(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
    }
    return "ERROR";
}

std::string_view level_color(Level level) {
    switch (level) {
        case Level::Trace: return "\x1b[35m";
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        case Level::Error: return "\x1b[31m";
    }
    return "";
}

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`.
// Invalid bytes come back as themselves (callers copy them unchanged).
char32_t next_code_point(std::string_view s, std::size_t& i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80) return b;
    int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0xFFFFFFFF;
    char32_t cp = b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0xFFFFFFFF;
        cp = (cp << 6) | (c & 0x3F);
    }
    len = static_cast<std::size_t>(n);
    return cp;
}

void append_message(std::string& out, std::string_view message) {
    for (std::size_t i = 0; i < message.size();) {
        std::size_t len = 1;
        char32_t cp = next_code_point(message, i, len);
        switch (cp) {
            case 0x1B: out += "\\x1b"; break;
            case 0x07: out += "\\x07"; break;
            case 0x08: out += "\\x08"; break;
            case 0x0C: out += "\\x0c"; break;
            case 0x7F: out += "\\x7f"; break;
            default:
                if (cp >= 0x80 && cp <= 0x9F) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    out.append(message.substr(i, len));
                }
        }
        i += len;
    }
}

}  // namespace

std::string debug_text(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        char32_t cp = next_code_point(text, i, len);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    out.append(text.substr(i, len));
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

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
                auto level = parse_level(item.substr(eq + 1));
                if (!level || !valid_target(target)) return std::nullopt;
                directives.push_back({std::string(target), *level});
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return Filter(std::move(directives));
}

bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (d.target) {
            if (!target.starts_with(*d.target)) continue;
            if (!best || !best->target || best->target->size() < d.target->size()) best = &d;
        } else if (!best) {
            best = &d;
        }
    }
    if (!best || !best->level) return false;
    return level >= *best->level;
}

std::optional<Level> Filter::most_verbose() const {
    std::optional<Level> result;
    for (const auto& d : directives_) {
        if (d.level && (!result || *d.level < *result)) result = d.level;
    }
    return result;
}

std::string utc_timestamp() {
    using namespace std::chrono;
    auto now = time_point_cast<microseconds>(system_clock::now());
    auto secs = time_point_cast<seconds>(now);
    auto micros = (now - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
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
    append_message(line, message);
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
        line += field.value;
    }
    line += '\n';
    return line;
}

void install(Filter filter, bool color, Writer writer) {
    auto logger = std::make_shared<const Logger>(Logger{std::move(filter), color, std::move(writer)});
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
    if (!logger || !logger->filter.enabled(level, target)) return;
    logger->writer(format_line(utc_timestamp(), level, message, fields, logger->color));
}

}  // namespace tavrik_sign_core::log
