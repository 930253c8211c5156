#include "core/log/log.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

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

// The code point at byte `at` of `text` and the length of its bytes; a
// maximal invalid UTF-8 sequence comes as a negative code point.
std::pair<UChar32, std::size_t> code_point_at(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto i = static_cast<std::int32_t>(at);
    UChar32 cp = 0;
    U8_NEXT(bytes, i, length, cp);
    return {cp, static_cast<std::size_t>(i) - at};
}

// Calls `visit(code_point, bytes)` for each character of `text`, as
// code_point_at gives them.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
    for (std::size_t at = 0; at < text.size();) {
        const auto [cp, length] = code_point_at(text, at);
        visit(cp, text.substr(at, length));
        at += length;
    }
}

void append_unicode_escape(std::string& out, UChar32 cp) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
}

// Characters that the debug form writes as escaped code points: combining marks (which
// would otherwise attach to the quote or escape before them) and everything
// without a visible glyph of its own — controls, format characters,
// separators other than the plain blank, private-use and unassigned code points.
bool needs_unicode_escape(UChar32 cp) {
    if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND))
        return true;
    switch (u_charType(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        case U_SPACE_SEPARATOR:
            return cp != ' ';
        default:
            return false;
    }
}

}  // namespace

namespace {

// "\x" and the two hexadecimal digits of a control below U+0080.
void append_byte_escape(std::string& out, UChar32 cp) {
    out += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(cp));
}

// The embeddings, overrides and isolates that reorder the text around them,
// so that what a person reads is not what the text holds.
bool is_bidi_control(UChar32 cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void append_shown_code_point(std::string& out, UChar32 cp, std::string_view bytes,
                             bool escape_line_ends) {
    switch (cp) {
        // The controls a terminal obeys, wherever they stand.
        case 0x1B:
        case 0x07:
        case 0x08:
        case 0x0C:
        case 0x7F:
            append_byte_escape(out, cp);
            break;
        case '\n':
            out += escape_line_ends ? std::string_view("\\n") : bytes;
            break;
        case '\r':
            out += escape_line_ends ? std::string_view("\\r") : bytes;
            break;
        case '\t':
            out += escape_line_ends ? std::string_view("\\t") : bytes;
            break;
        default:
            if (cp >= 0x80 && cp <= 0x9F) {
                append_unicode_escape(out, cp);
            } else if (escape_line_ends && cp >= 0 && cp < 0x20) {
                append_byte_escape(out, cp);
            } else if (escape_line_ends && is_bidi_control(cp)) {
                append_unicode_escape(out, cp);
            } else {
                out += bytes;
            }
    }
}

}  // namespace

void append_shown_text(std::string& out, std::string_view text, LineEnds line_ends) {
    const bool escape_line_ends = line_ends == LineEnds::Escape;
    for (std::size_t at = 0; at < text.size();) {
        // Printable ASCII, nearly all of any text, passes in whole runs.
        std::size_t run_end = at;
        while (run_end < text.size() && text[run_end] >= 0x20 && text[run_end] < 0x7F) ++run_end;
        out += text.substr(at, run_end - at);
        if (run_end == text.size())
            break;
        const auto [cp, length] = code_point_at(text, run_end);
        append_shown_code_point(out, cp, text.substr(run_end, length), escape_line_ends);
        at = run_end + length;
    }
}

std::string shown_text(std::string_view text, LineEnds line_ends) {
    std::string out;
    out.reserve(text.size());
    append_shown_text(out, text, line_ends);
    return out;
}

std::string debug_text(std::string_view text) {
    std::string out = "\"";
    for_each_code_point(text, [&out](UChar32 cp, std::string_view bytes) {
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (cp < 0) {
                    out += "\uFFFD";
                } else if (needs_unicode_escape(cp)) {
                    append_unicode_escape(out, cp);
                } else {
                    out += bytes;
                }
        }
    });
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
    if (!best || !best->level)
        return false;
    return level >= *best->level;
}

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
    logger->writer(format_line(utc_timestamp(), level, message, fields, logger->color));
}

}  // namespace tavrik_sign_core::log
