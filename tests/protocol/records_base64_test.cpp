#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/protocol/records.hpp"
#include "core/util/base64.hpp"

namespace {

using namespace tavrik_sign_core::protocol;
using namespace tavrik_sign_core::util;
using Bytes = std::vector<std::uint8_t>;

TEST(RecordsBase64, EncodesAndDecodesEveryPaddingLength) {
    const std::pair<Bytes, std::string> cases[] = {
        {{}, ""},
        {{0xFF}, "/w=="},
        {{1, 2}, "AQI="},
        {{1, 2, 3}, "AQID"},
        {{0xFB, 0xEF, 0xBE, 0x00}, "++++AA=="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        auto decoded = base64_decode(text);
        ASSERT_TRUE(decoded) << text << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes) << text;
    }
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(RecordsBase64, DecoderFailuresAndTheirTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"AQI", "Invalid padding"},
        {"AQI==", "Invalid symbol 61, offset 3."},
        {"AQ=", "Invalid padding"},
        {"AQ=D", "Invalid symbol 61, offset 2."},
        {"A===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        {"AQID====", "Invalid symbol 61, offset 4."},
        {"AQ ID", "Invalid symbol 32, offset 2."},
        {"AQID\n", "Invalid symbol 10, offset 4."},
        {"A*AA*", "Invalid symbol 42, offset 4."},
        {"AQ-_", "Invalid symbol 45, offset 2."},
        {"AQ\xC3\xA9", "Invalid symbol 195, offset 2."},
        {"A", "Invalid input length: 1"},
        {"AQIDB", "Invalid input length: 5"},
        {"AB==", "Invalid last symbol 0x42 ('B') at offset 1, decoded as 0b00000001."},
        {"AQJ=", "Invalid last symbol 0x4a ('J') at offset 2, decoded as 0b00001001."},
        {"AQIDAR==", "Invalid last symbol 0x52 ('R') at offset 5, decoded as 0b00010001."},
    };
    for (const auto& [text, message] : cases) {
        auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), message) << text;
    }
}

std::string prepared(const std::string& bytes_to_sign) {
    return "{\"bytes_to_sign\":\"" + bytes_to_sign + "\",\"signature_algorithm\":\"RSA_SHA256\"}";
}

TEST(RecordsBase64, FieldIsTrimmedOfUnicodeWhiteSpaceOnly) {
    // Blanks and a line feed, then U+00A0, U+3000 and U+2028 around the text.
    for (const char* around : {"  AQID\\n",
                               "\xC2\xA0\xE3\x80\x80"
                               "AQID\\u2028\\u000b"}) {
        auto read = read_prepared_signature(prepared(around));
        ASSERT_TRUE(read) << around << ": " << read.error().message();
        EXPECT_EQ(read->bytes_to_sign, (Bytes{1, 2, 3}));
    }
    // U+200B is not white space, and white space inside the text stays.
    EXPECT_EQ(read_prepared_signature(prepared("\\u200bAQID")).error().text(),
              "Invalid symbol 226, offset 0.");
    EXPECT_EQ(read_prepared_signature(prepared("AQ\\tID")).error().text(),
              "Invalid symbol 9, offset 2.");
    EXPECT_EQ(read_prepared_signature(R"({"bytes_to_sign":5})").error().text(),
              "invalid type: integer `5`, expected a string");
}

}  // namespace
