// The shared Base64 encoder against OpenSSL's, on every tail length and on
// every value a three-byte group can take in either half.

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/base64.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string openssl_base64(const Bytes& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

TEST(Base64, AgreesWithOpenSsl) {
    Bytes bytes;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        // Each group's high and low twelve bits both run through every value.
        const std::uint32_t group = i << 12 | (4095 - i);
        bytes.insert(bytes.end(),
                     {static_cast<std::uint8_t>(group >> 16), static_cast<std::uint8_t>(group >> 8),
                      static_cast<std::uint8_t>(group)});
    }
    std::vector<std::size_t> lengths = {bytes.size() - 1, bytes.size()};
    for (std::size_t short_length = 0; short_length <= 40; ++short_length)
        lengths.push_back(short_length);
    for (std::size_t length : lengths) {
        const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        std::string text = "prefix:";
        tavrik_sign_core::util::append_base64(text, part);
        EXPECT_EQ(text, "prefix:" + openssl_base64(part)) << length;
        EXPECT_EQ(text.size(), 7 + tavrik_sign_core::util::base64_length(length));
    }
}

}  // namespace
