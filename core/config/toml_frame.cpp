/*
 * Turns the TOML reader's results and faults into the agent's error text. parse_toml strips a
 * byte-order mark, refuses over-deep keys before the reader runs, and turns the reader's thrown
 * parse_error into a value. Both fault paths end in render_frame: one starts from byte offsets,
 * the other from the reader's line and column positions. offset_of_column steps over whole UTF-8
 * characters, so columns count characters rather than bytes.
 */
#include "core/config/toml_frame.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/config/toml_depth.hpp"
#include "core/log/escaping.hpp"

namespace tavrik_sign_core::config {

namespace {

// NaN is caught by comparing it with itself, since it is unequal to everything. fmt prints 2.0 as
// "2", so ".0" is appended; "1e+20" and "inf" (through its n) are left alone.
std::string float_text(double value) {
    if (value != value)
        return "NaN";
    std::string text = fmt::format("{}", value);
    // A whole number still reads as a float.
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

// The reader skips a leading byte-order mark and counts its positions from
// the character after it; so does the frame.
std::string_view without_byte_order_mark(std::string_view source) {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    return source.starts_with(kMark) ? source.substr(kMark.size()) : source;
}

// Continuation bytes have the pattern 10xxxxxx, and every other byte starts a character.
bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// One source line: where it starts and where its text ends (before its line
// feed, and before a carriage return that belongs to a CRLF ending).
struct SourceLine {
    std::size_t number = 1;
    std::size_t start = 0;
    std::size_t text_end = 0;
};

std::size_t text_end_from(std::string_view source, std::size_t start) {
    std::size_t end = source.find('\n', start);
    if (end == std::string_view::npos)
        return source.size();
    // The end > start test keeps an empty line from looking back into the previous line; for
    // "a=1\r\n" from 0 the text ends at 3.
    if (end > start && source[end - 1] == '\r')
        --end;
    return end;
}

SourceLine line_holding(std::string_view source, std::size_t offset) {
    SourceLine line;
    for (std::size_t i = 0; i < offset && i < source.size(); ++i) {
        if (source[i] == '\n') {
            ++line.number;
            line.start = i + 1;
        }
    }
    line.text_end = text_end_from(source, line.start);
    return line;
}

SourceLine line_numbered(std::string_view source, std::size_t number) {
    SourceLine line;
    // Lines count from 1, so a number of 0 or 1 gives the first line; once the source runs out,
    // start stays at its size.
    while (line.number < number) {
        const std::size_t newline = source.find('\n', line.start);
        // A line past the end of the source shows as empty.
        line.start = newline == std::string_view::npos ? source.size() : newline + 1;
        ++line.number;
    }
    line.text_end = text_end_from(source, line.start);
    return line;
}

// The byte offset of a column of the line, no further than its text's end.
std::size_t offset_of_column(std::string_view source, const SourceLine& line, std::size_t column) {
    std::size_t offset = line.start;
    // Column 1 is the line's start, and each later step passes one lead byte and its continuation
    // bytes, so in "é=1" column 2 is byte 2.
    for (std::size_t c = 1; c < column && offset < line.text_end; ++c) {
        ++offset;
        while (offset < line.text_end && is_utf8_continuation(source[offset])) ++offset;
    }
    return offset;
}

// A quoted line shows at most kFrameContextCharacters either side of the
// fault's column, so that a line of megabytes does not become the message;
// each cut is marked.
constexpr std::size_t kContextCharacters = kFrameContextCharacters;
constexpr std::string_view kCutMark = "\u2026";

std::string render_frame(std::string_view source, const SourceLine& line, std::size_t column,
                         std::size_t carets, std::string_view message) {
    const std::string number = std::to_string(line.number);
    const std::string gutter(number.size() + 1, ' ');
    // The quote runs from up to 80 characters before the column through 80 after it; at column 100
    // of a long line it shows characters 20 to 180.
    const std::size_t before = std::min(column - 1, kContextCharacters);
    const std::size_t from = offset_of_column(source, line, column - before);
    const std::size_t to = offset_of_column(source, line, column + kContextCharacters + 1);
    const bool cut_before = from > line.start;
    const bool cut_after = to < line.text_end;
    std::string text =
        "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
    // The gutter is one wider than the line number, so its bar sits under the bar of the quoted
    // line.
    text += gutter + "|\n";
    text += number + " | ";
    if (cut_before)
        text += kCutMark;
    text += source.substr(from, to - from);
    if (cut_after)
        text += kCutMark;
    text += "\n";
    // Under the column, past the mark of a cut; the carets stop where the
    // shown text does.
    text += gutter + "|" + std::string(cut_before ? 2 + before : column, ' ') +
            std::string(std::clamp<std::size_t>(carets, 1, kContextCharacters + 1), '^');
    text += "\n";
    text += message;
    text += "\n";
    return text;
}

// An empty or reversed span gives 0, which render_frame raises to one caret.
std::size_t span_within_line(std::size_t begin, std::size_t end, const SourceLine& line) {
    const std::size_t from = std::min(begin, line.text_end);
    const std::size_t to = std::min(end, line.text_end);
    return to > from ? to - from : 0;
}

}  // namespace

std::string frame_toml_error_at_bytes(std::string_view source, std::size_t begin, std::size_t end,
                                      std::string_view message) {
    const SourceLine line = line_holding(source, begin);
    // The column is the count of character starts before `begin`, plus one; with "é.a = 1", byte 3
    // is column 3.
    const std::size_t from = std::clamp(begin, line.start, source.size());
    std::size_t characters = 0;
    for (std::size_t i = line.start; i < from; ++i) {
        if (!is_utf8_continuation(source[i]))
            ++characters;
    }
    return render_frame(source, line, characters + 1, span_within_line(begin, end, line), message);
}

std::string frame_toml_error(std::string_view source, TextPosition begin, TextPosition end,
                             std::string_view message) {
    // The reader's positions count from after the mark.
    source = without_byte_order_mark(source);
    const SourceLine line = line_numbered(source, begin.line);
    // A column of 0 would make render_frame's column - 1 wrap below zero.
    const std::size_t column = std::max<std::size_t>(begin.column, 1);
    const std::size_t from = offset_of_column(source, line, column);
    std::size_t to = from;
    // If the end lies on a later line, the carets run to this line's end; if it lies on an earlier
    // line, `to` stays at `from` and one caret is drawn.
    if (end.line == begin.line)
        to = offset_of_column(source, line, end.column);
    if (end.line > begin.line)
        to = line.text_end;
    return render_frame(source, line, column, span_within_line(from, to, line), message);
}

std::string unplaced_toml_error(std::string_view message, std::string_view key_path) {
    std::string text(message);
    text += "\n";
    if (!key_path.empty()) {
        text += "in `";
        text += key_path;
        text += "`\n";
    }
    return text;
}

std::string toml_fault_text(std::string_view source, std::string_view message,
                            const toml::source_region& where, std::string_view key_path) {
    if (!where.begin)
        return unplaced_toml_error(message, key_path);
    return frame_toml_error(source, {where.begin.line, where.begin.column},
                            {where.end.line, where.end.column}, message);
}

std::expected<toml::table, std::string> parse_toml(std::string_view source) {
    source = without_byte_order_mark(source);
    // Runs before the reader, which recurses once per key part; its offsets refer to the stripped
    // text, so that same text is framed.
    if (auto part = first_key_too_deep(source)) {
        return std::unexpected(frame_toml_error_at_bytes(
            source, part->begin, part->end,
            fmt::format("key nested more than {} levels deep", kMaxKeyDepth)));
    }
    // The packaged reader is built to throw; its error becomes a value here.
    try {
        // toml::parse reports a syntax fault by throwing parse_error, and its region then feeds
        // the positional frame.
        return toml::parse(source);
    } catch (const toml::parse_error& error) {
        return std::unexpected(toml_fault_text(source, error.description(), error.source()));
    }
}

std::string describe_toml_value(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "string " + log::debug_text(**node.as_string());
        case toml::node_type::integer:
            return fmt::format("integer `{}`", **node.as_integer());
        case toml::node_type::floating_point:
            // float_text keeps 2.0 from reading like an integer.
            return "floating point `" + float_text(**node.as_floating_point()) + "`";
        case toml::node_type::boolean:
            return fmt::format("boolean `{}`", **node.as_boolean());
        case toml::node_type::array:
            return "sequence";
        case toml::node_type::table:
            return "map";
        case toml::node_type::date:
            return "date";
        case toml::node_type::time:
            return "time";
        case toml::node_type::date_time:
            return "datetime";
        case toml::node_type::none:
            break;
    }
    return "value";
}

std::string invalid_type_message(const toml::node& node, std::string_view expected) {
    return "invalid type: " + describe_toml_value(node) + ", expected " + std::string(expected);
}

std::vector<std::pair<const toml::key*, const toml::node*>> entries_in_file_order(
    const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
    // The stable sort keeps keys with equal positions in the reader's name order. The pointers
    // stay valid only while `table` lives.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first->source().begin < b.first->source().begin;
    });
    return entries;
}

}  // namespace tavrik_sign_core::config
