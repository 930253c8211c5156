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
// (plain text, or the debug form from `debug_text`, escaping.hpp).
struct Field {
    std::string_view name;
    std::string value;
};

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
