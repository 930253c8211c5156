/*
 * Holds the build's version text and reads version texts leniently into three numbers.
 */
#include "core/tavrik_client/version.hpp"

#include <array>
#include <charconv>

#ifndef TAVRIK_VERSION
#error "TAVRIK_VERSION must name the project's version"
#endif

namespace tavrik_sign_core::tavrik_client {

const std::string_view kAgentVersion = TAVRIK_VERSION;

namespace {

std::uint64_t leading_number(std::string_view part) {
    std::size_t digits = 0;
    while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') {
        ++digits;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + digits, value);
    (void)end;
    // An empty digit run makes from_chars report invalid_argument, and too many digits report
    // result_out_of_range; both give 0.
    return error == std::errc{} ? value : 0;
}

}  // namespace

Version parse_version(std::string_view text) {
    // Every leading "v" is dropped, so "vv1.2" reads like "1.2".
    while (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    std::array<std::uint64_t, 3> parts{};
    for (std::size_t index = 0; index < parts.size(); ++index) {
        std::size_t dot = text.find('.');
        parts[index] = leading_number(text.substr(0, dot));
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

}  // namespace tavrik_sign_core::tavrik_client
