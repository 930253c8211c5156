// Feeds arbitrary text to the readers of agent.toml and trusted_origins.toml.
// Each gives its record or an error text; a framed error must have the frame's
// exact shape, with its carets on the line it shows. Deeply nested keys are
// the inputs to reach: they need a -max_len of a few hundred kilobytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/agent_config.hpp"
#include "core/config/toml_frame.hpp"
#include "core/config/trusted_origins_file.hpp"
#include "fuzz/require.hpp"

namespace {

using namespace tavrik_sign_core;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::size_t digits_at_start(std::string_view text) {
    std::size_t count = 0;
    while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
    return count;
}

// The byte offset of the character at `column` (from 1) of `line`.
std::size_t byte_of_column(std::string_view line, std::size_t column) {
    std::size_t offset = 0;
    for (std::size_t c = 1; c < column && offset < line.size(); ++c) {
        ++offset;
        while (offset < line.size() && (static_cast<unsigned char>(line[offset]) & 0xC0) == 0x80)
            ++offset;
    }
    return offset;
}

// "TOML parse error at line L, column C", "<G+1 blanks>|", "L | <line>",
// "<G+1 blanks>|<C blanks><carets>", then the message.
void check_frame(std::string_view text) {
    FUZZ_REQUIRE(text.ends_with('\n'));
    constexpr std::string_view kHead = "TOML parse error at line ";
    if (!text.starts_with(kHead))
        return;  // an unplaced fault: the message alone
    const auto lines = lines_of(text);
    FUZZ_REQUIRE(lines.size() >= 5);
    std::string_view head = lines[0].substr(kHead.size());
    const std::size_t line_digits = digits_at_start(head);
    FUZZ_REQUIRE(line_digits > 0);
    const std::string_view number = head.substr(0, line_digits);
    head.remove_prefix(line_digits);
    FUZZ_REQUIRE(head.starts_with(", column "));
    head.remove_prefix(9);
    FUZZ_REQUIRE(digits_at_start(head) == head.size() && !head.empty());
    const std::size_t column = std::stoul(std::string(head));

    const std::string gutter(number.size() + 1, ' ');
    FUZZ_REQUIRE(lines[1] == gutter + "|");
    FUZZ_REQUIRE(lines[2].starts_with(std::string(number) + " | "));
    const std::string_view shown = lines[2].substr(number.size() + 3);
    // A line cut before the column shows its mark and then the context before
    // the column; the carets stand under the column as shown.
    const bool cut_before = shown.starts_with("\u2026");
    FUZZ_REQUIRE(!cut_before || column - 1 > config::kFrameContextCharacters);
    const std::size_t shown_column = cut_before ? 2 + config::kFrameContextCharacters : column;
    std::string_view marks = lines[3];
    FUZZ_REQUIRE(marks.starts_with(gutter + "|" + std::string(shown_column, ' ')));
    marks.remove_prefix(gutter.size() + 1 + shown_column);
    FUZZ_REQUIRE(!marks.empty() && marks.find_first_not_of('^') == std::string_view::npos);
    // The carets start at the column and stop at the shown line's end, one at least.
    const std::size_t from = byte_of_column(shown, shown_column);
    FUZZ_REQUIRE(from <= shown.size());
    FUZZ_REQUIRE(marks.size() <= std::max<std::size_t>(1, shown.size() - from));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto agent = config::parse_agent_config_text(text); !agent)
        check_frame(agent.error());
    if (auto trusted = config::parse_trusted_origins_file(text); !trusted)
        check_frame(trusted.error());
    return 0;
}
