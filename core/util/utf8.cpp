/*
 * Checks, repairs, encodes and trims UTF-8 text. A single validator, valid_sequence, decides for
 * every caller where a sequence ends and whether it is well formed, using the Unicode byte ranges
 * that rule out overlong forms, surrogates and values above U+10FFFF. is_valid_utf8 and utf8_lossy
 * skip ASCII runs with ascii_run_end and call the validator only at non-ASCII bytes.
 * trim_unicode_whitespace decodes valid code points with decode_at and asks ICU whether each one
 * is White_Space.
 */
#include "core/util/utf8.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace tavrik_sign_core::util {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the length of
// the maximal invalid prefix (at least 1), as the Unicode standard recommends.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = at(i);
    bad = 1;
    if (b < 0x80)
        return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        // These narrowed second-byte ranges reject overlong forms after E0 and F0, UTF-16
        // surrogates after ED, and code points above U+10FFFF after F4.
        if (b == 0xE0)
            lo = 0xA0;
        if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each is a one-byte
        // invalid unit.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Truncation and a bad continuation byte both make the k bytes checked so far the invalid
        // unit. Example: E2 82 41 fails at k=2, so E2 82 becomes one U+FFFD and 41 is read next.
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        unsigned char c = at(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (c < l || c > h) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

// The end of the run of ASCII bytes that starts at `i`, eight at a time:
// most texts the agent reads are ASCII throughout.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
    for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
        std::memcpy(&word, s.data() + i, 8);
        // Any byte with its top bit set stops the word step, and the byte loop below then finds
        // its exact position.
        if ((word & 0x8080808080808080) != 0)
            break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
    auto b = static_cast<unsigned char>(s[i]);
    if (len == 1)
        return b;
    // The lead byte keeps 7 - len payload bits, for example five bits for a two-byte sequence.
    char32_t cp = b & (0x7F >> (len));
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

}  // namespace

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at) {
    std::size_t bad = 0;
    if (std::size_t length = valid_sequence(bytes, at, bad); length != 0)
        return {length, true};
    return {bad, false};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = ascii_run_end(bytes, 0); i < bytes.size(); i = ascii_run_end(bytes, i)) {
        std::size_t bad = 0;
        std::size_t len = valid_sequence(bytes, i, bad);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t valid_from = 0;  // start of the valid run not yet copied
    for (std::size_t i = ascii_run_end(bytes, 0); i < bytes.size(); i = ascii_run_end(bytes, i)) {
        std::size_t bad = 0;
        std::size_t len = valid_sequence(bytes, i, bad);
        if (len == 0) {
            // Valid bytes are copied as one run up to the invalid unit. That unit becomes a single
            // U+FFFD, and the scan resumes after it.
            out.append(bytes.substr(valid_from, i - valid_from));
            out += "\xEF\xBF\xBD";
            i += bad;
            valid_from = i;
        } else {
            i += len;
        }
    }
    out.append(bytes.substr(valid_from));
    return out;
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t bad = 0;
        std::size_t len = valid_sequence(text, begin, bad);
        // Leading trimming stops at the first invalid sequence or non-whitespace code point.
        if (len == 0 || !u_isUWhiteSpace(static_cast<UChar32>(decode_at(text, begin, len))))
            break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t bad = 0;
        std::size_t len = valid_sequence(text, start, bad);
        // The sequence found must end exactly at end; otherwise the bytes before end are not one
        // valid code point and trimming stops. Stepping back never passes begin, so trimmed bytes
        // are not read again. Example: a trailing C2 A0 (U+00A0) steps back to C2, spans both
        // bytes and is removed.
        if (len != end - start ||
            !u_isUWhiteSpace(static_cast<UChar32>(decode_at(text, start, len))))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace tavrik_sign_core::util
