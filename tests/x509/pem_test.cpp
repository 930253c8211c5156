/*
 * Checks der_to_pem at the byte counts where base64 line wrapping and padding change, that
 * chain_to_pem converts each certificate in chain order, and that sha256_hex yields lowercase hex.
 */
#include "core/x509/pem.hpp"

#include <gtest/gtest.h>

#include "core/x509/digest.hpp"

namespace tavrik_sign_core::x509 {
namespace {

constexpr const char* kBegin = "-----BEGIN CERTIFICATE-----\n";
constexpr const char* kEnd = "-----END CERTIFICATE-----\n";

TEST(DerToPem, LineLayout) {
    EXPECT_EQ(der_to_pem(Der{}), std::string(kBegin) + kEnd);

    // FB EF BE encodes as "++++".
    Der forty_eight;
    for (int i = 0; i < 16; ++i) forty_eight.insert(forty_eight.end(), {0xFB, 0xEF, 0xBE});
    // 48 bytes give exactly 64 characters, one full line with no empty line after it.
    EXPECT_EQ(der_to_pem(forty_eight), std::string(kBegin) + std::string(64, '+') + "\n" + kEnd);

    Der forty_nine = forty_eight;
    forty_nine.push_back(0x00);
    // A 49th byte starts a second line; 0x00 alone is "AA" followed by two pad signs.
    EXPECT_EQ(der_to_pem(forty_nine),
              std::string(kBegin) + std::string(64, '+') + "\nAA==\n" + kEnd);

    // Two bytes give three characters and one pad sign.
    EXPECT_EQ(der_to_pem(Der{'M', 'a'}), std::string(kBegin) + "TWE=\n" + kEnd);
}

TEST(DerToPem, ChainKeepsOrder) {
    const CertificateChain chain(std::vector<Der>{{0x01}, {0x02, 0x03}});
    EXPECT_EQ(chain_to_pem(chain),
              (std::vector<std::string>{std::string(kBegin) + "AQ==\n" + kEnd,
                                        std::string(kBegin) + "AgM=\n" + kEnd}));
    EXPECT_TRUE(chain_to_pem(CertificateChain()).empty());
}

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(sha256_hex(Der{}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(Der{'a', 'b', 'c'}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tavrik_sign_core::x509
