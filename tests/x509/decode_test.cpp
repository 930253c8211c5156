// The structure decoding that skips the public-key object must accept and
// refuse exactly what d2i_X509 does, with the same failure texts and the same
// encoded parts, or the listing would show other results than signing sees.

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <filesystem>

#include "core/x509/decode.hpp"
#include "tests/x509/files.hpp"

namespace tavrik_sign_core::x509 {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

std::vector<Bytes> sample_certificates() {
    std::vector<Bytes> certificates;
    for (const auto& entry :
         fs::directory_iterator(fs::path(TAVRIK_TEST_DATA_DIR) / "icp-brasil")) {
        if (entry.path().extension() != ".md")
            certificates.push_back(testing::read_certificate(entry.path()));
    }
    testing::CertificateSpec spec;  // its key bytes are filler that no key decoder takes
    spec.extensions = {testing::key_usage(0x80), testing::basic_constraints(false)};
    certificates.push_back(testing::build_certificate(spec));
    spec.serial = {0x00, 0x00, 0xAB};  // redundant leading octets, which both read past
    certificates.push_back(testing::build_certificate(spec));
    return certificates;
}

bool same_view(ByteView a, ByteView b) {
    return a.data() == b.data() && a.size() == b.size();
}

void expect_same_decoding(const Bytes& der, const std::string& what) {
    auto full = decode_certificate(der);
    auto fields = decode_certificate_fields(der);
    ASSERT_EQ(full.has_value(), fields.has_value()) << what;
    if (!full) {
        EXPECT_EQ(full.error(), fields.error()) << what;
        return;
    }
    EXPECT_TRUE(same_view(full->subject_der, fields->subject_der)) << what;
    EXPECT_TRUE(same_view(full->issuer_der, fields->issuer_der)) << what;
    EXPECT_TRUE(same_view(full->serial_octets, fields->serial_octets)) << what;
    X509* x509 = full->x509.get();
    EXPECT_EQ(X509_get_ext_count(x509), sk_X509_EXTENSION_num(fields->extensions())) << what;
    EXPECT_EQ(ASN1_STRING_cmp(X509_get0_notBefore(x509), fields->not_before()), 0) << what;
    EXPECT_EQ(ASN1_STRING_cmp(X509_get0_notAfter(x509), fields->not_after()), 0) << what;
}

TEST(DecodeCertificateFields, AgreesWithTheFullDecodeOnIntactAndDamagedCertificates) {
    const auto certificates = sample_certificates();
    ASSERT_GT(certificates.size(), 10u);
    for (std::size_t c = 0; c < certificates.size(); ++c) {
        const Bytes& original = certificates[c];
        expect_same_decoding(original, "certificate " + std::to_string(c));
        // About a hundred places per certificate, the key and the extensions
        // included: cut short there, or that byte changed three ways.
        const std::size_t step = std::max<std::size_t>(1, original.size() / 100);
        for (std::size_t at = 0; at < original.size(); at += step) {
            const std::string where =
                "certificate " + std::to_string(c) + " at " + std::to_string(at);
            expect_same_decoding(Bytes(original.begin(), original.begin() + at), where + " cut");
            for (std::uint8_t change : {0x01, 0x80, 0xFF}) {
                Bytes damaged = original;
                damaged[at] ^= change;
                expect_same_decoding(damaged, where + " xor " + std::to_string(change));
            }
        }
    }
}

}  // namespace
}  // namespace tavrik_sign_core::x509
