/*
 * Exercises the DER reader. read_der_element parses the header of one element, returns views of
 * its content and of the whole element, and ignores any bytes after it. Failures map through
 * der_error_text to the parser's own texts. DerCursor walks sibling elements one after another
 * until one fails to read. oid_text renders object identifier contents as dotted text, or nothing
 * when the encoding is malformed.
 */
#include "core/x509/der.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrik_sign_core::x509 {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(DerElement, ReadsHeaderFormsAndLeavesTrailingBytes) {
    struct Case {
        Bytes input;
        TagClass tag_class;
        bool constructed;
        std::uint32_t number;
        std::size_t content_size;
        std::size_t whole_size;
    };
    // OCTET STRING with one length octet, 0x80 = 128. Resizing to 3 + 128 adds filler content, so
    // content is 0x80 bytes and the whole element is 0x83.
    Bytes long_form{0x04, 0x81, 0x80};
    long_form.resize(3 + 0x80, 0x41);
    // In the 0xDF case, the top two bits select the private class and the low five bits all set
    // mean the tag number follows in base 128: 0x81 0x00 gives 1·128 + 0 = 128. The trailing 0xFF
    // 0xFF in the UTF8String case lie outside the element.
    const std::vector<Case> cases = {
        {{0x30, 0x00}, TagClass::Universal, true, 16, 0, 2},
        {{0x0C, 0x02, 'o', 'k', 0xFF, 0xFF}, TagClass::Universal, false, 12, 2, 4},
        {{0xA0, 0x01, 0x05}, TagClass::ContextSpecific, true, 0, 1, 3},
        {{0xDF, 0x81, 0x00, 0x00}, TagClass::Private, false, 128, 0, 4},
        {{0x5F, 0x1F, 0x00}, TagClass::Application, false, 31, 0, 3},
        {long_form, TagClass::Universal, false, 4, 0x80, 0x83},
    };
    for (const auto& c : cases) {
        auto element = read_der_element(c.input);
        ASSERT_TRUE(element.has_value());
        EXPECT_EQ(element->tag_class, c.tag_class);
        EXPECT_EQ(element->constructed, c.constructed);
        EXPECT_EQ(element->tag_number, c.number);
        EXPECT_EQ(element->content.size(), c.content_size);
        EXPECT_EQ(element->whole.size(), c.whole_size);
    }
}

TEST(DerElement, FailuresHaveTheParserTexts) {
    // Running short inside the header gives a text without a count. Running short inside the
    // content names the missing amount: 30 05 with two content bytes lacks 3.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{}, "Parsing requires more data"},
        {{0x30}, "Parsing requires more data"},
        {{0x30, 0x82, 0x01}, "Parsing requires more data"},
        {{0x1F, 0x81}, "Parsing requires more data"},
        {{0x30, 0x05, 0x01, 0x02}, "Parsing requires 3 bytes/chars"},
        {{0x30, 0x80, 0x00, 0x00}, "Parsing Error: indefinite length"},
        {{0x30, 0xFF}, "Parsing Error: invalid length"},
    };
    for (const auto& [input, text] : cases) {
        auto element = read_der_element(input);
        ASSERT_FALSE(element.has_value()) << text;
        EXPECT_EQ(der_error_text(element.error()), text);
    }
}

TEST(DerElement, CursorWalksSiblingsAndStopsAtBrokenOne) {
    // INTEGER 7, NULL, then an OCTET STRING claiming 9 bytes with none present, so the third next
    // fails.
    const Bytes content{0x02, 0x01, 0x07, 0x05, 0x00, 0x04, 0x09};
    DerCursor cursor(content);
    EXPECT_EQ(cursor.next()->tag_number, 2u);
    EXPECT_EQ(cursor.next()->tag_number, 5u);
    EXPECT_FALSE(cursor.next().has_value());
}

TEST(ObjectIdentifier, DottedText) {
    const std::vector<std::pair<Bytes, std::optional<std::string>>> cases = {
        {{0x55, 0x04, 0x03}, "2.5.4.3"},
        {{0x60, 0x4C, 0x01, 0x03, 0x01}, "2.16.76.1.3.1"},
        {{0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19},
         "0.9.2342.19200300.100.1.25"},
        {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, "1.2.840.113549.1.9.1"},
        {{0x88, 0x37}, "2.999"},
        {{}, std::nullopt},
        {{0x55, 0x84}, std::nullopt},        // ends inside an arc
        {{0x55, 0x80, 0x01}, std::nullopt},  // padded arc
    };
    // Empty contents and contents that stop on an octet with the continuation bit set both give
    // nullopt.
    for (const auto& [content, text] : cases) EXPECT_EQ(oid_text(content), text);
}

}  // namespace
}  // namespace tavrik_sign_core::x509
