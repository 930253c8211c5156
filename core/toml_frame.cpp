/*
 * Renders TOML reader faults as a framed source excerpt. Both framing entry points find one source
 * line, by byte offset or by line number. They work out a 1-based character column and a caret
 * count clipped to that line, then hand both to render_frame. Columns count UTF-8 lead bytes, so a
 * multi-byte character takes one column. unplaced_toml_error writes no frame at all.
 */
#include "core/toml_frame.hpp"

#include <algorithm>

namespace tavrik_sign_core::config {

namespace {

bool is_utf8_continuation(char byte) {
    // UTF-8 continuation bytes have the top two bits 10.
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
    // Only a "\r" directly before the "\n" is cut; the end > start test keeps an empty line from
    // reaching before its start.
    if (end > start && source[end - 1] == '\r')
        --end;
    return end;
}

SourceLine line_holding(std::string_view source, std::size_t offset) {
    SourceLine line;
    // Only line feeds before the offset count, so an offset on a "\n" belongs to the line that the
    // "\n" ends. An offset past the source stops at its end.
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
    // The count starts at 1, so a line number of 0 or 1 both give the first line.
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
    // Steps over column - 1 characters, each a lead byte plus its continuations. It stops at the
    // text end, so column 10 on "a = 2" gives the text end's offset.
    for (std::size_t c = 1; c < column && offset < line.text_end; ++c) {
        ++offset;
        while (offset < line.text_end && is_utf8_continuation(source[offset])) ++offset;
    }
    return offset;
}

std::string render_frame(std::string_view source, const SourceLine& line, std::size_t column,
                         std::size_t carets, std::string_view message) {
    const std::string number = std::to_string(line.number);
    const std::string gutter(number.size() + 1, ' ');
    std::string text =
        "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
    text += gutter + "|\n";
    text += number + " | ";
    text += source.substr(line.start, line.text_end - line.start);
    text += "\n";
    text += gutter + "|" + std::string(column, ' ') +
            std::string(std::max<std::size_t>(carets, 1), '^');
    text += "\n";
    text += message;
    text += "\n";
    return text;
}

std::size_t span_within_line(std::size_t begin, std::size_t end, const SourceLine& line) {
    // Both ends are clipped to the line's text, so a span running to later lines stops at this
    // line's end, and a begin past that end gives 0.
    const std::size_t from = std::min(begin, line.text_end);
    const std::size_t to = std::min(end, line.text_end);
    return to > from ? to - from : 0;
}

}  // namespace

std::string frame_toml_error_at_bytes(std::string_view source, std::size_t begin, std::size_t end,
                                      std::string_view message) {
    const SourceLine line = line_holding(source, begin);
    // The clamp keeps the count from running past the source when begin lies beyond it.
    const std::size_t from = std::clamp(begin, line.start, source.size());
    std::size_t characters = 0;
    for (std::size_t i = line.start; i < from; ++i) {
        if (!is_utf8_continuation(source[i]))
            ++characters;
    }
    // The column is the count of characters before begin, plus one: begin on the "2" of "a = 2"
    // has four lead bytes before it, giving column 5.
    return render_frame(source, line, characters + 1, span_within_line(begin, end, line), message);
}

std::string frame_toml_error(std::string_view source, TextPosition begin, TextPosition end,
                             std::string_view message) {
    const SourceLine line = line_numbered(source, begin.line);
    // A column of 0 is taken as 1.
    const std::size_t column = std::max<std::size_t>(begin.column, 1);
    const std::size_t from = offset_of_column(source, line, column);
    std::size_t to = from;
    // An end on the same line uses its column, and an end on a later line runs to this line's end.
    // An end on an earlier line leaves the span empty, so one caret shows.
    if (end.line == begin.line)
        to = offset_of_column(source, line, end.column);
    if (end.line > begin.line)
        to = line.text_end;
    return render_frame(source, line, column, span_within_line(from, to, line), message);
}

std::string unplaced_toml_error(std::string_view message, std::string_view key_path) {
    // Unlike the frames, this text has no header and no source line.
    std::string text(message);
    text += "\n";
    if (!key_path.empty()) {
        text += "in `";
        text += key_path;
        text += "`\n";
    }
    return text;
}

}  // namespace tavrik_sign_core::config
