// Feeds arbitrary text to the launch URL parser. A launch URL either fails
// with InvalidLaunchUrl or gives a request whose token and origin hold what
// the parser promises; the sanitizers catch the rest.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/protocol/launch_url.hpp"
#include "core/protocol/trusted_origins.hpp"
#include "fuzz/require.hpp"

namespace {

using namespace tavrik_sign_core;

bool valid_token(std::string_view token) {
    if (token.empty() || token.size() > 2048)
        return false;
    for (const char byte : token) {
        if (protocol::is_invalid_token_byte(static_cast<unsigned char>(byte)))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto launch = protocol::parse_launch_url(text);
    if (!launch) {
        FUZZ_REQUIRE(launch.error().is<err::InvalidLaunchUrl>());
        return 0;
    }
    FUZZ_REQUIRE(valid_token(launch->request));
    // The origin is in normal form already: normalising it again changes nothing.
    auto normal = protocol::normalize_origin(launch->origin.href());
    FUZZ_REQUIRE(normal.has_value());
    auto again = url::parse_url(*normal);
    FUZZ_REQUIRE(again && *again == launch->origin);
    return 0;
}
