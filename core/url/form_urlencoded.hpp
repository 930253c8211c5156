#pragma once

// application/x-www-form-urlencoded after the WHATWG URL Standard.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_sign_core::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&" (empty pieces skipped), name and value at the first "=",
// reads "+" as a space, decodes percent-escapes and replaces bytes that are
// not UTF-8 with U+FFFD.
FormPairs form_urlencoded_parse(std::string_view input);

// The byte serializer: ASCII alphanumerics and "*-._" kept, space as "+",
// every other byte as "%" and two upper-case hexadecimal digits.
std::string form_urlencoded_serialize_byte(std::string_view bytes);

// Pairs as "name=value" joined by "&", each side through the byte serializer.
std::string form_urlencoded_serialize(const FormPairs& pairs);

}  // namespace tavrik_sign_core::url
