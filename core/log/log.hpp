#pragma once

// Structured log events: level, target (the emitting module's path), message and
// named fields. The command line installs the process-wide logger once; until
// then, events go nowhere.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_sign_core::log {

// From the most verbose to the most severe.
enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// One named field; its value is already in the form the event declares
// (plain text, or the debug form from `debug_text`).
struct Field {
    std::string_view name;
    std::string value;
};

// The debug form of a text: in double quotes, with escapes.
std::string debug_text(std::string_view text);

// Whether a shown text keeps its line ends (a text of several lines) or has
// them and every other control escaped too (a field of a report, that must
// stay on its one line and show what it holds).
enum class LineEnds : std::uint8_t { Keep, Escape };

// A text as it may reach a person's terminal: the controls that a terminal
// would obey (ESC, BEL, BS, FF, DEL and the C1 controls) are written as
// "\x1b", "\x07", "\x08", "\x0c", "\x7f" and "\u{80}" to "\u{9f}". With
// LineEnds::Escape, line feeds, carriage returns and tabs are written as
// "\n", "\r" and "\t", the other C0 controls (NUL, SO, SI, VT, ...) as
// "\x00" to "\x1f", and the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069) as "\u{202a}" and so on, so that no
// label can hide or reorder what is around it. Everything else passes
// unchanged. Every writer of text for a person shows texts from outside the
// agent through this.
std::string shown_text(std::string_view text, LineEnds line_ends);
void append_shown_text(std::string& out, std::string_view text, LineEnds line_ends);

// One filter directive: an optional target prefix and a level, or off.
struct Directive {
    std::optional<std::string> target;
    std::optional<Level> level;  // empty: off
};

class Filter {
  public:
    Filter() = default;
    explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

    // Comma-separated directives ("target=level", "level", empty items skipped).
    // Empty when any directive is invalid.
    static std::optional<Filter> parse(std::string_view text);

    bool enabled(Level level, std::string_view target) const;
    // The most verbose level that any directive lets through, if any.
    std::optional<Level> most_verbose() const;

  private:
    std::vector<Directive> directives_;
};

// Formats one whole line (with its line feed) for an event.
std::string format_line(std::string_view timestamp, Level level, std::string_view message,
                        std::initializer_list<Field> fields, bool color);
// The current UTC time as YYYY-MM-DDTHH:MM:SS.ffffffZ.
std::string utc_timestamp();

using Writer = std::function<void(std::string_view line)>;

// Installs the process-wide logger. The program does this once; tests may do it
// again to capture lines.
void install(Filter filter, bool color, Writer writer);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

}  // namespace tavrik_sign_core::log
