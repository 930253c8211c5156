#include "core/log/escaping.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <utility>

namespace tavrik_sign_core::log {

namespace {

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

}  // namespace tavrik_sign_core::log
