#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/protocol/bodies.hpp"

namespace {

using namespace tavrik_sign_core::protocol;

TEST(RecordsBodies, CertificateBodyEscapesLineEndsAndKeepsChainOrder) {
    const std::string leaf = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const std::vector<std::string> chain = {"CA1\r\n", "CA2"};
    EXPECT_EQ(certificate_body(leaf, chain),
              R"({"certificate":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",)"
              R"("chain":["CA1\r\n","CA2"]})");
    EXPECT_EQ(certificate_body("P", {}), R"({"certificate":"P","chain":[]})");
}

TEST(RecordsBodies, SignatureBodyHoldsPaddedStandardBase64) {
    const std::vector<std::uint8_t> signature = {0xFB, 0xFF, 0x01, 0x02};
    EXPECT_EQ(signature_body(signature), R"({"signature_value":"+/8BAg=="})");
    EXPECT_EQ(signature_body({}), R"({"signature_value":""})");
}

TEST(RecordsBodies, CancelBodyAndStringEscaping) {
    EXPECT_EQ(cancel_body("certificate_not_found"), R"({"reason":"certificate_not_found"})");
    // Quote and backslash escaped; five control characters by letter, the
    // rest in lower-case hex; DEL, slash and non-ASCII text written as is.
    EXPECT_EQ(cancel_body(std::string("\"\\\b\t\n\f\r\x01\x1f\x7f/\xC3\xA7\xE2\x80\x94")),
              "{\"reason\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xC3\xA7\xE2\x80\x94\"}");
    EXPECT_EQ(cancel_body(std::string("a\0b", 3)), R"({"reason":"a\u0000b"})");
}

}  // namespace
