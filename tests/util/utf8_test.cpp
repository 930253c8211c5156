#include <gtest/gtest.h>

#include "core/util/utf8.hpp"

using namespace tavrik_sign_core::util;

TEST(Utf8, ValidityLossyAndTrim) {
    EXPECT_TRUE(is_valid_utf8("ação"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    // Maximal invalid subparts each become one replacement character.
    EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x83 Fulano\t\xC2\xA0"), "Fulano");
    EXPECT_EQ(trim_unicode_whitespace("   "), "");
}

// Long texts are read a word at a time; a sequence anywhere in one counts.
TEST(Utf8, SequencesAtEveryPlaceOfALongText) {
    for (std::size_t at = 0; at <= 17; ++at) {
        std::string valid(17, 'a'), broken(17, 'a'), replaced(17, 'a');
        valid.insert(at, "\xC3\xA7");
        broken.insert(at, "\xE2\x82");
        replaced.insert(at, "\xEF\xBF\xBD");
        EXPECT_TRUE(is_valid_utf8(valid)) << at;
        EXPECT_FALSE(is_valid_utf8(broken)) << at;
        EXPECT_EQ(utf8_lossy(broken), replaced) << at;
        EXPECT_EQ(utf8_lossy(valid), valid) << at;
    }
}
