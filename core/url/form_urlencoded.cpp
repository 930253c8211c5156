/*
 * Parses and serializes application/x-www-form-urlencoded text. Parsing splits on "&", skips empty
 * pieces and splits each piece at its first "=". Both sides are decoded with "+" read as a space,
 * then percent-decoded, then made into lossy UTF-8. Serializing writes a space as "+" and every
 * other byte through the form encode set, joining pairs with "=" and "&".
 */
#include "core/url/form_urlencoded.hpp"

#include <algorithm>

#include "core/url/percent_encoding.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::url {

namespace {

std::string decode_form_text(std::string_view text) {
    std::string plus_as_space(text);
    // "+" is replaced before percent-decoding, so "%2B" stays a literal "+" while a bare "+"
    // becomes a space.
    std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
    return util::utf8_lossy(percent_decode(plus_as_space));
}

}  // namespace

FormPairs form_urlencoded_parse(std::string_view input) {
    FormPairs pairs;
    while (!input.empty()) {
        const std::size_t amp = input.find('&');
        const std::string_view piece = input.substr(0, amp);
        input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
        // Empty pieces are skipped: "a=1&&b=2" yields two pairs, and a trailing "&" adds none.
        if (piece.empty())
            continue;
        const std::size_t eq = piece.find('=');
        const std::string_view name = piece.substr(0, eq);
        // Only the first "=" splits: "a" gives ("a", "") and "a=b=c" gives ("a", "b=c").
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(decode_form_text(name), decode_form_text(value));
    }
    return pairs;
}

std::string form_urlencoded_serialize_byte(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (c == ' ') {
            out += '+';
        } else {
            // Each byte is encoded on its own, so a multi-byte character becomes one escape per
            // byte.
            percent_encode_append(out, std::string_view(&c, 1), EncodeSet::form_urlencoded);
        }
    }
    return out;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Every pair writes at least "=", so the separator goes before every pair but the first,
        // even when the first pair is empty.
        if (!out.empty())
            out += '&';
        out += form_urlencoded_serialize_byte(name);
        out += '=';
        out += form_urlencoded_serialize_byte(value);
    }
    return out;
}

}  // namespace tavrik_sign_core::url
