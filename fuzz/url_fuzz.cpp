// Feeds arbitrary text to the URL parser, alone and against a base: the text
// up to its first line feed is the base, the rest the input. Every URL that
// parses must serialise to a text that parses back to the same URL and
// serialises the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/url/url.hpp"
#include "fuzz/require.hpp"

namespace {

using namespace tavrik_sign_core::url;

void check_round_trip(const std::expected<Url, UrlError>& parsed) {
    if (!parsed)
        return;
    const std::string href = parsed->href();
    auto again = parse_url(href);
    FUZZ_REQUIRE(again && *again == *parsed && again->href() == href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_round_trip(parse_url(text));

    const std::size_t cut = text.find('\n');
    if (cut == std::string_view::npos)
        return 0;
    auto base = parse_url(text.substr(0, cut));
    if (base)
        check_round_trip(parse_url(text.substr(cut + 1), *base));
    return 0;
}
