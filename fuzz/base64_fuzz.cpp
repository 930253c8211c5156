// Base64 both ways on arbitrary bytes: encoding then decoding gives the bytes
// back, and whatever text decodes encodes back to the same text (one encoding
// per byte string); a failure always says why.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/util/base64.hpp"
#include "fuzz/require.hpp"

using namespace tavrik_sign_core::util;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto decoded = base64_decode(base64_encode(bytes));
    FUZZ_REQUIRE(decoded &&
                 std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end()));

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = base64_decode(text);
    FUZZ_REQUIRE(read ? base64_encode(*read) == text : !read.error().empty());
    return 0;
}
