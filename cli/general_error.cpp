/*
 * Builds `GeneralError` values from exceptions and from context texts, and renders the top-level
 * report. Causes are kept as a flat list, nearest first; the report numbers them only when there
 * is more than one.
 */
#include "cli/general_error.hpp"

#include <fmt/format.h>

#include "cli/shown.hpp"

namespace tavrik_sign {

namespace {

// Each nested exception's text is appended and then its own nesting followed. A nested
// non-standard exception adds "unknown error" and ends the chain. A non-nested error adds nothing.
void collect_nested(const std::exception& error, std::vector<std::string>& causes) {
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& nested) {
        causes.emplace_back(nested.what());
        collect_nested(nested, causes);
    } catch (...) {
        causes.emplace_back("unknown error");
    }
}

// Writes `cause` behind `first_prefix`, each further line behind `indent`.
void append_indented(std::string& out, std::string_view cause, std::string_view first_prefix,
                     std::string_view indent) {
    // Line feeds are kept so the loop below can indent each continuation line.
    const std::string shown_cause = shown(cause, tavrik_sign_core::log::LineEnds::Keep);
    const std::string_view text = shown_cause;
    out += first_prefix;
    // Writes each segment up to a line feed, then the feed and the indent. With indent "    ",
    // "a\nb" becomes "a\n    b"; at npos, `substr` takes the rest.
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        out += text.substr(start, end - start);
        if (end == std::string_view::npos)
            break;
        out += '\n';
        out += indent;
        start = end + 1;
    }
}

}  // namespace

GeneralError GeneralError::from_exception(const std::exception& error) {
    std::vector<std::string> causes;
    collect_nested(error, causes);
    return GeneralError(error.what(), std::move(causes));
}

// The old message moves ahead of the old causes: message "X" with causes [Y], given context "C",
// becomes message "C" with causes [X, Y].
GeneralError GeneralError::context(std::string text) && {
    std::vector<std::string> causes;
    causes.reserve(causes_.size() + 1);
    causes.push_back(std::move(message_));
    for (auto& cause : causes_) causes.push_back(std::move(cause));
    return GeneralError(std::move(text), std::move(causes));
}

std::string format_error_report(const GeneralError& error) {
    std::string out = "Error: " + shown(error.message(), tavrik_sign_core::log::LineEnds::Keep);
    const auto& causes = error.causes();
    if (!causes.empty()) {
        out += "\n\nCaused by:";
        // A numbered prefix is the index right-aligned in five columns plus ": ", seven characters
        // in all, so continuation lines use seven spaces; a lone cause is indented four.
        const bool numbered = causes.size() > 1;
        for (std::size_t i = 0; i < causes.size(); ++i) {
            out += '\n';
            if (numbered) {
                append_indented(out, causes[i], fmt::format("{:>5}: ", i), "       ");
            } else {
                append_indented(out, causes[i], "    ", "    ");
            }
        }
    }
    out += '\n';
    return out;
}

}  // namespace tavrik_sign
