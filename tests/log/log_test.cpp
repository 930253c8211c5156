/*
 * Checks the logging module from filter parsing to written output. Filter::parse turns
 * comma-separated directive text into a filter, and its enabled() decides each level and target.
 * format_line lays out one line with or without ANSI colour, and utc_timestamp supplies the time
 * text. install and emit join these so that each passing event reaches the writer as one whole
 * line. Message and field text are shown with terminal controls escaped, so that no value can
 * forge another line. The emit test replaces the process-wide writer and restores an empty filter
 * before it reads what was captured.
 */
#include "core/log/log.hpp"

#include "core/log/escaping.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

#include <gtest/gtest.h>

namespace tavrik_sign_core::log {
namespace {

// Fixed timestamp text passed to format_line so expected lines can be written out in full. Its
// length also sizes the timestamp part of the emit test's line.
constexpr std::string_view kTime = "2026-01-02T03:04:05.000006Z";

// One row of the filter table: the directive text, the event's level and target, and whether
// enabled() must let the event through.
struct FilterCase {
    std::string_view directives;
    Level level;
    std::string_view target;
    bool written;
};

// Each row parses its own filter, so the rows are independent. When several target directives
// match, the longest one sets the threshold, and a bare level is only a fallback. For example,
// with 'tavrik_sign=debug,tavrik_sign_core=error', a Warn on 'tavrik_sign_core::flow' matches both
// prefixes, the longer one sets Error, and the Warn is dropped. Level words parse
// case-insensitively, as 'OFF' and 'Debug' show.
TEST(LogFilter, DecidesByLongestMatchingTarget) {
    const FilterCase cases[] = {
        // The built-in filter without -v.
        {"tavrik_sign_core=warn,tavrik_sign=warn", Level::Warn,
         "tavrik_sign_core::pkcs11::provider", true},
        {"tavrik_sign_core=warn,tavrik_sign=warn", Level::Info, "tavrik_sign_core::flow", false},
        {"tavrik_sign_core=warn,tavrik_sign=warn", Level::Error, "tavrik_sign", true},
        // Other targets match no directive and are never written.
        {"tavrik_sign_core=warn,tavrik_sign=warn", Level::Error, "curl::transfer", false},
        {"tavrik_sign_core=debug,tavrik_sign=debug", Level::Trace, "tavrik_sign_core", false},
        // Targets compare as plain prefixes, not by path segments.
        {"tavrik_sign=info", Level::Info, "tavrik_sign_core::flow", true},
        {"tavrik_sign_core::flow=trace", Level::Trace, "tavrik_sign_core::flowchart", true},
        // The longest target decides, whatever the order of the directives.
        {"tavrik_sign=debug,tavrik_sign_core=error", Level::Warn, "tavrik_sign_core::flow", false},
        {"tavrik_sign_core=error,tavrik_sign=debug", Level::Debug, "tavrik_sign::app", true},
        // A directive without target comes after every directive with one.
        {"trace,tavrik_sign_core=error", Level::Warn, "tavrik_sign_core::config", false},
        {"tavrik_sign_core=error,trace", Level::Trace, "other", true},
        {"info", Level::Debug, "other", false},
        {"tavrik_sign_core=off,warn", Level::Error, "tavrik_sign_core::flow", false},
        {"OFF", Level::Error, "x", false},
        {"Debug", Level::Debug, "x", true},
        // No directive: nothing at all.
        {"", Level::Error, "tavrik_sign_core", false},
        {",,", Level::Error, "x", false},
        // A bare target lets every level of it through.
        {"tavrik_sign_core", Level::Trace, "tavrik_sign_core::flow", true},
    };
    // ASSERT_TRUE ends the test at the first row that fails to parse, so filter-> is never used on
    // an empty result.
    for (const auto& c : cases) {
        auto filter = Filter::parse(c.directives);
        ASSERT_TRUE(filter) << c.directives;
        // The message carries the directives, the level number and the target, so a failing row
        // can be found in the table.
        EXPECT_EQ(filter->enabled(c.level, c.target), c.written)
            << "'" << c.directives << "' " << static_cast<int>(c.level) << " " << c.target;
    }
}

// Parsing is all or nothing: one bad piece makes the whole text fail even when the other pieces
// are valid. Bad pieces include an unknown level word, an empty target or level, a second '=', a
// space inside a target, and a level given as a number.
TEST(LogFilter, RefusesAnyInvalidDirective) {
    for (std::string_view text : {"tavrik_sign_core=loud", "=info", "a=b=c", "warn,a b=info",
                                  "tavrik_sign_core=", "x=info,verbose=1"}) {
        EXPECT_FALSE(Filter::parse(text)) << text;
    }
}

// most_verbose() gives the least severe level that any directive could let through. 'off'
// directives add nothing, so a filter of only 'off' or of no directives yields nullopt;
// 'a=warn,b=debug,c=off' yields Debug.
TEST(LogFilter, MostVerboseLevelItCanLetThrough) {
    EXPECT_EQ(Filter::parse("a=warn,b=debug,c=off")->most_verbose(), Level::Debug);
    EXPECT_EQ(Filter::parse("a=off")->most_verbose(), std::nullopt);
    EXPECT_EQ(Filter::parse("")->most_verbose(), std::nullopt);
}

// The plain layout is the timestamp, one space, the level word right-aligned to five characters,
// the message, then each field as key=value in the given order, and a final line feed. INFO and
// WARN therefore gain a leading space. debug_text values appear quoted and plain values bare, and
// non-ASCII message text passes unchanged.
TEST(LogLine, PlainLayout) {
    EXPECT_EQ(
        format_line(kTime, Level::Info, "operação carregada",
                    {{"status", "fetched"}, {"origin", debug_text("https://a.example")}}, false),
        "2026-01-02T03:04:05.000006Z  INFO operação carregada status=fetched "
        "origin=\"https://a.example\"\n");
    EXPECT_EQ(format_line(kTime, Level::Error, "falhou", {}, false),
              "2026-01-02T03:04:05.000006Z ERROR falhou\n");
    EXPECT_EQ(format_line(kTime, Level::Warn, "w", {}, false), std::string(kTime) + "  WARN w\n");
    EXPECT_EQ(format_line(kTime, Level::Debug, "d", {}, false), std::string(kTime) + " DEBUG d\n");
    EXPECT_EQ(format_line(kTime, Level::Trace, "t", {}, false), std::string(kTime) + " TRACE t\n");
}

// With colour, the timestamp is dim, the padded level word gets its own colour code, a field key
// is italic and its '=' dim, and each is reset with ESC[0m. The message and the value stay
// uncoloured. The loop below checks each remaining level's colour code against the same expected
// shape.
TEST(LogLine, ColouredLayout) {
    EXPECT_EQ(format_line(kTime, Level::Warn, "aviso", {{"path", "/x"}}, true),
              "\x1b[2m2026-01-02T03:04:05.000006Z\x1b[0m \x1b[33m WARN\x1b[0m aviso "
              "\x1b[3mpath\x1b[0m\x1b[2m=\x1b[0m/x\n");
    const std::pair<Level, std::string_view> words[] = {{Level::Trace, "\x1b[35mTRACE"},
                                                        {Level::Debug, "\x1b[34mDEBUG"},
                                                        {Level::Info, "\x1b[32m INFO"},
                                                        {Level::Error, "\x1b[31mERROR"}};
    for (const auto& [level, word] : words) {
        EXPECT_EQ(format_line(kTime, level, "m", {}, true),
                  "\x1b[2m" + std::string(kTime) + "\x1b[0m " + std::string(word) + "\x1b[0m m\n");
    }
}

TEST(LogLine, MessageShowsTerminalControlsAsText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a\x1b[31mb", "a\\x1b[31mb"},
        {"\x07\x08\x0c\x7f", "\\x07\\x08\\x0c\\x7f"},
        {"\u0080|\u009b|\u009f", "\\u{80}|\\u{9b}|\\u{9f}"},
        // Line feeds, tabs, other controls and ordinary text pass unchanged.
        {"linha 1\nlinha 2\tfim\r\x01", "linha 1\nlinha 2\tfim\r\x01"},
        {"ação \u00a0 \u2014", "ação \u00a0 \u2014"},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(format_line(kTime, Level::Error, message, {}, false),
                  std::string(kTime) + " ERROR " + std::string(shown) + "\n");
    }
}

// A field value stays on its line: no value can forge a log line.
TEST(LogLine, FieldValuesShowControlsAndLineEndsAsText) {
    EXPECT_EQ(format_line(kTime, Level::Warn, "m",
                          {{"document", "D\x1b[2J"},
                           {"reason", "x\n2026-01-02T03:04:05.000006Z ERROR forjada\r"},
                           {"label", debug_text("a\nb\x1b")}},
                          false),
              std::string(kTime) +
                  "  WARN m document=D\\x1b[2J reason=x\\n2026-01-02T03:04:05.000006Z ERROR "
                  "forjada\\r label=\"a\\nb\\u{1b}\"\n");
}

// First the shape is checked character by character. Then the text is parsed back and compared
// with a clock reading taken just before the call, allowing two seconds for delay between the two.
TEST(LogTimestamp, CurrentUtcTimeWithMicroseconds) {
    auto before = std::chrono::system_clock::now();
    std::string text = utc_timestamp();
    // 'd' stands for any digit.
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    ASSERT_EQ(text.size(), kShape.size()) << text;
    for (std::size_t k = 0; k < kShape.size(); ++k) {
        if (kShape[k] == 'd') {
            EXPECT_TRUE(text[k] >= '0' && text[k] <= '9') << text;
        } else {
            EXPECT_EQ(text[k], kShape[k]) << text;
        }
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, us = 0;
    // sscanf must fill all seven fields; the shape check has already fixed their widths, so this
    // step only turns them into numbers.
    ASSERT_EQ(std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &us), 7);
    using namespace std::chrono;
    sys_time<microseconds> parsed =
        sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
    // abs on a chrono duration comes from std::chrono, so the comparison stays in microsecond
    // units.
    EXPECT_LE(abs(parsed - time_point_cast<microseconds>(before)), seconds{2});
}

// install replaces the global filter, the colour flag and the writer. The writer takes a lock
// because emit may call it from more than one thread. Of the three events, only the Warn on a
// matching target passes: the Info is below warn, and 'curl' matches no directive.
TEST(LogEmit, WritesOneWholeLinePerPassingEvent) {
    std::mutex mutex;
    std::vector<std::string> lines;
    install(*Filter::parse("tavrik_sign_core=warn,tavrik_sign=warn"), false,
            [&](std::string_view line) {
                std::lock_guard lock(mutex);
                lines.emplace_back(line);
            });
    emit(Level::Warn, "tavrik_sign_core::pkcs11::provider", "módulo ausente",
         {{"path", debug_text("/x.so")}});
    emit(Level::Info, "tavrik_sign_core::flow", "operação carregada");
    emit(Level::Error, "curl", "platform facility");
    EXPECT_TRUE(enabled(Level::Error, "tavrik_sign"));
    EXPECT_FALSE(enabled(Level::Error, "curl"));
    // Installing an empty filter and a do-nothing writer detaches the lambda, which refers to
    // local state, before the vector is read.
    install(Filter{}, false, [](std::string_view) {});

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("  WARN módulo ausente path=\"/x.so\"\n")) << lines[0];
    // The line length must equal the timestamp length plus the tail, so exactly one timestamp of
    // kTime's length comes before the level.
    EXPECT_EQ(lines[0].size(),
              kTime.size() + std::string_view("  WARN módulo ausente path=\"/x.so\"\n").size());
}

}  // namespace
}  // namespace tavrik_sign_core::log
