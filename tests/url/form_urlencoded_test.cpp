/*
 * Checks form-urlencoded parsing and serialising. Parsing splits on "&", then at the first "=",
 * decodes "+" and percent escapes, and keeps every pair in order, duplicates included. Serialising
 * escapes every byte outside a small safe set.
 */
#include "core/url/form_urlencoded.hpp"

#include <gtest/gtest.h>

namespace tavrik_sign_core::url {
namespace {

TEST(FormUrlencodedParse, SplitsDecodesAndKeepsOrder) {
    const FormPairs expected = {
        {"origin", "https://a.example"},
        {"request", "a b"},
        {"flag", ""},
        {"", "v"},
        {"k", "x=y"},
        {"origin", "second"},
    };
    // Empty pieces between "&&" are skipped. "flag" without "=" gets an empty value, "x=y" stays
    // whole after the first "=", and both "origin" pairs are kept.
    EXPECT_EQ(form_urlencoded_parse("origin=https%3A%2F%2Fa.example&&request=a+b&flag&=v&k=x=y&"
                                    "origin=second"),
              expected);
    EXPECT_TRUE(form_urlencoded_parse("").empty());
    EXPECT_TRUE(form_urlencoded_parse("&&&").empty());
}

TEST(FormUrlencodedParse, EscapesAfterPlusAndBadBytes) {
    // "%2B" is a literal plus, unlike "+"; a "%" without two hex digits stays;
    // a decoded byte that is not UTF-8 becomes U+FFFD.
    const FormPairs expected = {{"t", "a+b c"}, {"p", "100%"}, {"q", "%zz"}, {"x", "\xEF\xBF\xBD"}};
    EXPECT_EQ(form_urlencoded_parse("t=a%2Bb+c&p=100%&q=%zz&x=%FF"), expected);
}

TEST(FormUrlencodedSerialize, ByteSerializerKeepsOnlyTheSafeSet) {
    EXPECT_EQ(form_urlencoded_serialize_byte("aZ09*-._"), "aZ09*-._");
    EXPECT_EQ(form_urlencoded_serialize_byte("tok=en"), "tok%3Den");
    // A space becomes "+", while "+", "~", "!", "/" and each byte of a multibyte character become
    // uppercase percent escapes.
    EXPECT_EQ(form_urlencoded_serialize_byte("a b+~!/\xC3\xA9"), "a+b%2B%7E%21%2F%C3%A9");
}

TEST(FormUrlencodedSerialize, PairsRoundTrip) {
    const FormPairs pairs = {{"a b", "c&d"}, {"é", "="}};
    const std::string text = form_urlencoded_serialize(pairs);
    EXPECT_EQ(text, "a+b=c%26d&%C3%A9=%3D");
    // Parsing the serialised text gives back the same pairs, so the two directions agree.
    EXPECT_EQ(form_urlencoded_parse(text), pairs);
}

}  // namespace
}  // namespace tavrik_sign_core::url
