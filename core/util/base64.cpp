/*
 * Encodes bytes to padded standard Base64 and decodes such text back, strictly. Both directions
 * use tables built at compile time: a pair table that turns each 12-bit value into two characters
 * for the encoder, and a 256-entry reverse table for the decoder. append_base64 grows the string
 * by base64_length and lets base64_encode_to write into it, and base64_encode builds on
 * append_base64. The decoder reads every group but the last in a plain loop and checks the last
 * group on its own for padding, length and unused bits, reporting each failure as a fixed text
 * with the byte offset.
 */
#include "core/util/base64.hpp"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/util/append_in_place.hpp"

namespace tavrik_sign_core::util {

namespace {

// The two characters of every 12-bit value, so that three bytes take two
// look-ups.
constexpr std::array<char, 2 * 4096> make_pair_table() {
    std::array<char, 2 * 4096> pairs{};
    // Example: value 0x041 splits into 1 and 1, so its pair is "BB".
    for (std::size_t value = 0; value < 4096; ++value) {
        pairs[2 * value] = kBase64Alphabet[value >> 6];
        pairs[2 * value + 1] = kBase64Alphabet[value & 0x3F];
    }
    return pairs;
}
constexpr auto kPairs = make_pair_table();

constexpr std::uint8_t kInvalid = 0xFF;
constexpr unsigned char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    // Every byte starts as kInvalid so that only the 64 alphabet characters decode; '=' stays
    // invalid here and the decoder handles it apart.
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}
constexpr auto kDecode = make_decode_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

std::string invalid_last_symbol(std::size_t offset, unsigned char byte) {
    std::string bits = "0b";
    // These are the bits of the byte's decoded 6-bit value, printed as eight binary digits, so the
    // nonzero low bits that made the symbol non-canonical can be seen.
    for (int bit = 7; bit >= 0; --bit) bits += ((kDecode[byte] >> bit) & 1) ? '1' : '0';
    char hex[8];
    std::snprintf(hex, sizeof hex, "%#4x", static_cast<unsigned>(byte));
    // A byte above 0x7F is shown as U+FFFD, since on its own it is not UTF-8 text.
    std::string shown = byte < 0x80 ? std::string(1, static_cast<char>(byte)) : "\xEF\xBF\xBD";
    return "Invalid last symbol " + std::string(hex) + " ('" + shown + "') at offset " +
           std::to_string(offset) + ", decoded as " + bits + ".";
}

}  // namespace

char* base64_encode_to(std::span<const std::uint8_t> bytes, char* out) {
    const std::uint8_t* in = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 3; left -= 3, in += 3, out += 4) {
        // Three input bytes form one 24-bit group, and its upper and lower 12 bits each index two
        // characters in kPairs.
        const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        std::memcpy(out, &kPairs[2 * (group >> 12)], 2);
        std::memcpy(out + 2, &kPairs[2 * (group & 0xFFF)], 2);
    }
    if (left == 0)
        return out;
    // The one or two remaining bytes are completed with zero bits. Example: the single byte 0x4D
    // gives group 0x4D0000, whose top 12 bits 0x4D0 yield "TQ", and padding completes "TQ==".
    const std::uint32_t group =
        std::uint32_t{in[0]} << 16 | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
    std::memcpy(out, &kPairs[2 * (group >> 12)], 2);
    out[2] = left == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    out[3] = '=';
    return out + 4;
}

void append_base64(std::string& text, std::span<const std::uint8_t> bytes) {
    // The string grows by exactly base64_length characters, and base64_encode_to writes all of
    // them. Example: 1 byte gives 4 characters, 4 bytes give 8.
    append_in_place(text, base64_length(bytes.size()),
                    [bytes](char* at) { base64_encode_to(bytes, at); });
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    append_base64(text, bytes);
    return text;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t remainder = text.size() % 4;
    // A stray last byte (a line end, say) is named before anything else.
    if (remainder == 1) {
        unsigned char last = byte_at(text.size() - 1);
        // A padding or alphabet byte in that place passes here, and the tail check below reports
        // the short length instead.
        if (last != kPad && kDecode[last] == kInvalid) {
            return std::unexpected(invalid_symbol(text.size() - 1, last));
        }
    }
    // Every group but the last is whole and holds no padding; the last group,
    // whole or not, is checked on its own.
    std::size_t body_end = text.size() - remainder;
    // When the length is a multiple of four, the last whole group is held back for the tail check.
    // For empty text body_end stays zero and both loops run over nothing.
    if (remainder == 0 && body_end >= 4)
        body_end -= 4;

    std::vector<std::uint8_t> out;
    // Each whole group gives three bytes; the extra three cover the tail group.
    out.reserve(text.size() / 4 * 3 + 3);
    for (std::size_t i = 0; i < body_end; i += 4) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t value = kDecode[byte_at(i + k)];
            if (value == kInvalid)
                return std::unexpected(invalid_symbol(i + k, byte_at(i + k)));
            group = (group << 6) | value;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        out.push_back(static_cast<std::uint8_t>(group >> 8));
        out.push_back(static_cast<std::uint8_t>(group));
    }

    std::array<std::uint8_t, 4> symbols{};
    std::size_t symbol_count = 0;
    std::size_t padding_count = 0;
    std::size_t first_padding = 0;
    unsigned char last_symbol = 0;
    // The tail is the last four-byte group or the one to three bytes after the whole groups, so it
    // never holds more than four symbols.
    for (std::size_t i = body_end; i < text.size(); ++i) {
        unsigned char b = byte_at(i);
        std::size_t place = i - body_end;
        if (b == kPad) {
            // Padding can only follow two or three symbols of a group.
            if (place < 2)
                return std::unexpected(invalid_symbol(i, b));
            if (padding_count == 0)
                first_padding = i;
            ++padding_count;
            continue;
        }
        // A symbol after padding is reported at the first '=' rather than at the symbol itself.
        if (padding_count > 0)
            return std::unexpected(invalid_symbol(first_padding, kPad));
        if (kDecode[b] == kInvalid)
            return std::unexpected(invalid_symbol(i, b));
        last_symbol = b;
        symbols[symbol_count++] = kDecode[b];
    }
    // Fewer than two symbols cannot carry a whole byte. Example: "QUJDR" keeps "R" as its tail and
    // fails with length 5. Empty text passes and decodes to no bytes.
    if (!text.empty() && symbol_count < 2) {
        return std::unexpected("Invalid input length: " + std::to_string(body_end + symbol_count));
    }
    // Unpadded tails fail here. Example: "QQ" has two symbols and no padding, a count of 2, which
    // is not a multiple of four.
    if ((padding_count + symbol_count) % 4 != 0)
        return std::unexpected(std::string("Invalid padding"));

    // The 6-bit values are packed from bit 31 down, so byte k of the result is bits 24-8k to
    // 31-8k.
    std::uint32_t group = (std::uint32_t{symbols[0]} << 26) | (std::uint32_t{symbols[1]} << 20) |
                          (std::uint32_t{symbols[2]} << 14) | (std::uint32_t{symbols[3]} << 8);
    std::size_t whole_bytes = symbol_count * 6 / 8;
    // The bits of the last symbol beyond the last whole byte must be zero, so
    // that each byte string has one encoding only.
    std::uint32_t unused = ~std::uint32_t{0} >> (whole_bytes * 8);
    // Example: "QQ==" has two symbols, so whole_bytes is 1 and unused is 0x00FFFFFF; Q decodes to
    // 16, group is 0x41000000, no unused bit is set and the byte 0x41 results, while "QR==" leaves
    // 0x00100000 set and fails.
    if ((group & unused) != 0) {
        return std::unexpected(invalid_last_symbol(body_end + symbol_count - 1, last_symbol));
    }
    for (std::size_t k = 0; k < whole_bytes; ++k) {
        out.push_back(static_cast<std::uint8_t>(group >> (24 - 8 * k)));
    }
    return out;
}

}  // namespace tavrik_sign_core::util
