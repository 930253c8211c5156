#include "core/util/base64.hpp"

#include "core/util/append_in_place.hpp"

#include <array>
#include <cstring>

namespace tavrik_sign_core::util {

namespace {

// The two characters of every 12-bit value, so that three bytes take two
// look-ups.
constexpr std::array<char, 2 * 4096> make_pair_table() {
    std::array<char, 2 * 4096> pairs{};
    for (std::size_t value = 0; value < 4096; ++value) {
        pairs[2 * value] = kBase64Alphabet[value >> 6];
        pairs[2 * value + 1] = kBase64Alphabet[value & 0x3F];
    }
    return pairs;
}
constexpr auto kPairs = make_pair_table();

}  // namespace

char* base64_encode_to(std::span<const std::uint8_t> bytes, char* out) {
    const std::uint8_t* in = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 3; left -= 3, in += 3, out += 4) {
        const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        std::memcpy(out, &kPairs[2 * (group >> 12)], 2);
        std::memcpy(out + 2, &kPairs[2 * (group & 0xFFF)], 2);
    }
    if (left == 0)
        return out;
    const std::uint32_t group =
        std::uint32_t{in[0]} << 16 | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
    std::memcpy(out, &kPairs[2 * (group >> 12)], 2);
    out[2] = left == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    out[3] = '=';
    return out + 4;
}

void append_base64(std::string& text, std::span<const std::uint8_t> bytes) {
    append_in_place(text, base64_length(bytes.size()),
                    [bytes](char* at) { base64_encode_to(bytes, at); });
}

}  // namespace tavrik_sign_core::util
