/*
 * Percent-encodes bytes against the URL Standard's encode sets and decodes "%XX" escapes. The sets
 * nest: each private predicate adds bytes to the one it calls, from the C0 control set through
 * query, path and userinfo up to component. fragment, special_query and form_urlencoded add their
 * own bytes to one of these. percent_encode_append does the per-byte work that the parser and
 * percent_encode share.
 */
#include "core/url/percent_encoding.hpp"
#include "core/util/hex.hpp"

namespace tavrik_sign_core::url {

namespace {

using util::kUpperHexDigits;

// Also covers DEL and every non-ASCII byte, so each byte of a multi-byte UTF-8 sequence is
// encoded.
bool in_c0_control_set(unsigned char b) {
    return b < 0x20 || b > 0x7E;
}

bool in_query_set(unsigned char b) {
    return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}

bool in_path_set(unsigned char b) {
    return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}

bool in_userinfo_set(unsigned char b) {
    // The range '[' to ']' takes in the backslash.
    return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
           (b >= '[' && b <= ']') || b == '|';
}

bool in_component_set(unsigned char b) {
    // The range '$' to '&' is "$%&", so the component set also encodes '%', which the smaller sets
    // leave alone.
    return in_userinfo_set(b) || (b >= '$' && b <= '&') || b == '+' || b == ',';
}

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
    switch (set) {
        case EncodeSet::c0_control:
            return in_c0_control_set(b);
        case EncodeSet::fragment:
            return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case EncodeSet::query:
            return in_query_set(b);
        case EncodeSet::special_query:
            return in_query_set(b) || b == '\'';
        case EncodeSet::path:
            return in_path_set(b);
        case EncodeSet::userinfo:
            return in_userinfo_set(b);
        case EncodeSet::component:
            return in_component_set(b);
        case EncodeSet::form_urlencoded:
            return in_component_set(b) || b == '!' || (b >= '\'' && b <= ')') || b == '~';
    }
    // A value outside the enumeration encodes every byte.
    return true;
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (in_encode_set(b, set)) {
            out += '%';
            // A space (0x20) becomes "%20" and the byte 0xC3 becomes "%C3".
            out += kUpperHexDigits[b >> 4];
            out += kUpperHexDigits[b & 0xF];
        } else {
            out += c;
        }
    }
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    percent_encode_append(out, bytes, set);
    return out;
}

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // "%4" or "%zz" is copied as it is. A decoded byte may have any value, so the result need
        // not be valid UTF-8.
        if (bytes[i] == '%' && i + 2 < bytes.size() && util::hex_digit_value(bytes[i + 1]) >= 0 &&
            util::hex_digit_value(bytes[i + 2]) >= 0) {
            out += static_cast<char>(util::hex_digit_value(bytes[i + 1]) * 16 +
                                     util::hex_digit_value(bytes[i + 2]));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

}  // namespace tavrik_sign_core::url
