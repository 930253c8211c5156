#pragma once

// The forms in which texts from outside the agent (labels, server texts,
// paths, configuration lines) reach a person: shown in a report or a log
// line, never obeyed by the terminal, or in the debug form of a log field.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrik_sign_core::log {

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

}  // namespace tavrik_sign_core::log
