#pragma once

// Percent-encoding and -decoding with the WHATWG URL Standard's encode sets.

#include <string>
#include <string_view>

namespace tavrik_sign_core::url {

enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` to `out`, each byte of `set` as "%XX".
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);

// Decodes every "%XX"; a "%" not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view bytes);

}  // namespace tavrik_sign_core::url
