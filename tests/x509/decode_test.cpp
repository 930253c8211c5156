// The structure decoding that skips the public-key object must accept and
// refuse exactly what d2i_X509 does, with the same failure texts and the same
// encoded parts, or the listing would show other results than signing sees.

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/x509/decode.hpp"
#include "tests/x509/decoding_agreement.hpp"
#include "tests/x509/files.hpp"

namespace tavrik_sign_core::x509 {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Collects every file in the icp-brasil test data directory except the .md ones, reading each as
// DER or PEM. It then adds two certificates built here. The directory iterator throws if the
// directory is missing, so a wrong TAVRIK_TEST_DATA_DIR stops the test rather than passing it with
// no samples.
std::vector<Bytes> sample_certificates() {
    std::vector<Bytes> certificates;
    for (const auto& entry :
         fs::directory_iterator(fs::path(TAVRIK_TEST_DATA_DIR) / "icp-brasil")) {
        if (entry.path().extension() != ".md")
            certificates.push_back(testing::read_certificate(entry.path()));
    }
    testing::CertificateSpec spec;  // its key bytes are filler that no key decoder takes
    // A key usage and a basic constraints extension, so the built certificates also put the
    // extension decoding through both readers.
    spec.extensions = {testing::key_usage(0x80), testing::basic_constraints(false)};
    certificates.push_back(testing::build_certificate(spec));
    spec.serial = {0x00, 0x00, 0xAB};  // redundant leading octets, which both read past
    certificates.push_back(testing::build_certificate(spec));
    return certificates;
}

// Runs both decoders on the same bytes. They must both succeed or both fail, and on failure their
// error values must be equal. On success, decoding_disagreement compares data pointers as well as
// sizes. So both decoders must hand back views into this same der buffer, not copies.
void expect_same_decoding(const Bytes& der, const std::string& what) {
    auto full = decode_certificate(der);
    auto fields = decode_certificate_fields(der);
    // An ASSERT here only leaves this helper. The calling loop goes on with its next input.
    ASSERT_EQ(full.has_value(), fields.has_value()) << what;
    if (!full) {
        EXPECT_EQ(full.error(), fields.error()) << what;
        return;
    }
    EXPECT_EQ(testing::decoding_disagreement(*full, *fields), "") << what;
}

// True only when the field decoding succeeds and leaves structure null, meaning it finished
// without building an OpenSSL certificate object.
bool read_without_openssl(const Bytes& der) {
    auto fields = decode_certificate_fields(der);
    return fields && fields->structure == nullptr;
}

TEST(DecodeCertificateFields, AgreesWithTheFullDecodeOnIntactAndDamagedCertificates) {
    const auto certificates = sample_certificates();
    // The two built certificates count here, so the data directory must supply at least nine
    // files. Otherwise an empty or wrong directory would let the loop pass with almost nothing
    // checked.
    ASSERT_GT(certificates.size(), 10u);
    for (std::size_t c = 0; c < certificates.size(); ++c) {
        const Bytes& original = certificates[c];
        expect_same_decoding(original, "certificate " + std::to_string(c));
        // Every undamaged sample must stay on the path that needs no OpenSSL object; only the
        // damaged copies may fall back.
        EXPECT_TRUE(read_without_openssl(original)) << "certificate " << c;
        // About a hundred places per certificate, the key and the extensions
        // included: cut short there, or that byte changed three ways.
        const std::size_t step = std::max<std::size_t>(1, original.size() / 100);
        // With a 1500-byte certificate the step is 15, giving offsets 0, 15, …, 1485, which is 100
        // places. Below 100 bytes the step is 1, so every byte is tried. Each place yields four
        // inputs: a truncation and three XOR changes.
        for (std::size_t at = 0; at < original.size(); at += step) {
            const std::string where =
                "certificate " + std::to_string(c) + " at " + std::to_string(at);
            // The first at bytes, so offset 0 gives an empty input and the byte at offset at is
            // never included.
            expect_same_decoding(Bytes(original.begin(), original.begin() + at), where + " cut");
            for (std::uint8_t change : {0x01, 0x80, 0xFF}) {
                Bytes damaged = original;
                // 0x01 flips the low bit, 0x80 the high bit (which, in a length octet, turns a
                // short-form length into a long-form count), and 0xFF every bit.
                damaged[at] ^= change;
                expect_same_decoding(damaged, where + " xor " + std::to_string(change));
            }
        }
    }
}

// The same header with its length in the long form, one octet more.
Bytes long_form(const Bytes& element) {
    // Assumes one tag octet followed by a short-form length. The original length octet is kept
    // after 0x81, so 30 05 … becomes 30 81 05 … with the same value, a form DER disallows for
    // lengths under 128.
    Bytes out{element[0], 0x81};
    out.insert(out.end(), element.begin() + 1, element.end());
    return out;
}

// Same header precondition as long_form. The original length octet is dropped for 0x80, and two
// zero octets end the contents.
Bytes indefinite(const Bytes& element) {
    Bytes out{element[0], 0x80};
    out.insert(out.end(), element.begin() + 2, element.end());
    out.insert(out.end(), {0x00, 0x00});
    return out;
}

// A name with one relative name holding a single commonName attribute of the given string tag and
// raw value, so bad encodings can be placed in it.
Bytes name_of(std::uint8_t tag, const Bytes& value) {
    return name({{{"2.5.4.3", tag, value}}});
}

// Written by hand instead of with key_usage so that the BOOLEAN critical field takes any content
// octets, including ones DER forbids.
Bytes key_usage_with_flag(const Bytes& flag) {
    return tlv(kSequence, concat({oid("2.5.29.15"), tlv(0x01, flag),
                                  tlv(kOctetString, tlv(0x03, {0x00, 0x80}))}));
}

// Where plain DER ends and OpenSSL's decoding takes over, the two must still
// agree, on what they accept (about half the cases) as on what they refuse;
// only the cases marked plain are read without OpenSSL.
TEST(DecodeCertificateFields, AgreesWithTheFullDecodeAtTheEdgesOfPlainDer) {
    // Each change edits a spec that already carries one key usage extension. plain states whether
    // the field decoding must finish without OpenSSL.
    struct Case {
        const char* what;
        std::function<void(CertificateSpec&)> change;
        bool plain;
    };
    // sha256WithRSAEncryption. The lambdas capture it by reference, which holds because the cases
    // are used only inside this test.
    const Bytes rsa = oid("1.2.840.113549.1.1.11");
    const std::vector<Case> cases = {
        {"plain DER", [](CertificateSpec&) {}, true},
        {"empty name", [](CertificateSpec& s) { s.subject = tlv(kSequence, {}); }, true},
        {"empty relative name",
         [](CertificateSpec& s) { s.subject = tlv(kSequence, tlv(kSet, {})); }, true},
        {"GeneralizedTime",
         [](CertificateSpec& s) { s.not_after = tlv(0x18, bytes_of("20991231235959Z")); }, true},
        {"explicit critical FALSE",
         [](CertificateSpec& s) { s.extensions = {key_usage_with_flag({0x00})}; }, true},
        {"empty extension list",
         [](CertificateSpec& s) {
             s.extensions.clear();
             // The spec's extensions are cleared and an explicit [3] holding an empty SEQUENCE
             // goes after the key instead.
             s.after_key = tlv(0xA3, tlv(kSequence, {}));
         },
         true},
        {"algorithm without parameters",
         [&](CertificateSpec& s) { s.algorithm = tlv(kSequence, rsa); }, true},
        {"one-octet negative serial", [](CertificateSpec& s) { s.serial = {0x80}; }, true},
        {"subject length in the long form",
         [](CertificateSpec& s) { s.subject = long_form(simple_name("Titular")); }, false},
        {"subject of indefinite length",
         [](CertificateSpec& s) { s.subject = indefinite(simple_name("Titular")); }, false},
        {"constructed UTF8String",
         [](CertificateSpec& s) { s.subject = name_of(0x2C, tlv(kOctetString, bytes_of("AB"))); },
         false},
        {"UTF8String not UTF-8",
         [](CertificateSpec& s) {
             // 0xC3 opens a two-octet sequence, but 0x28 is no continuation octet.
             s.subject = name_of(kUtf8, {0x41, 0xC3, 0x28});
         },
         false},
        {"UTF8String with an overlong form",
         [](CertificateSpec& s) {
             // A two-octet encoding of a value that needs one octet.
             s.subject = name_of(kUtf8, {0xC0, 0x80});
         },
         false},
        {"UTF8String with a surrogate",
         [](CertificateSpec& s) {
             // Encodes U+D800, a UTF-16 surrogate, which UTF-8 must not carry.
             s.subject = name_of(kUtf8, {0xED, 0xA0, 0x80});
         },
         false},
        {"VisibleString", [](CertificateSpec& s) { s.subject = name_of(0x1A, bytes_of("A")); },
         false},
        {"BMPString",
         [](CertificateSpec& s) {
             // A well-formed BMPString still leaves the plain path, as do the other string types
             // that follow here.
             s.subject = name_of(kBmp, {0x00, 0x41});
         },
         false},
        {"BMPString of odd length", [](CertificateSpec& s) { s.subject = name_of(kBmp, {0x00}); },
         false},
        {"BMPString with a lone surrogate",
         [](CertificateSpec& s) {
             // A high surrogate with no low one after it.
             s.subject = name_of(kBmp, {0xD8, 0x00});
         },
         false},
        {"padded arc in an attribute type",
         [](CertificateSpec& s) {
             // The attribute type is written raw so that its second arc starts with a 0x80 octet,
             // which adds nothing to the value.
             s.subject =
                 tlv(kSequence, tlv(kSet, tlv(kSequence, concat({tlv(0x06, {0x55, 0x80, 0x03}),
                                                                 tlv(kUtf8, bytes_of("A"))}))));
         },
         false},
        {"GeneralizedTime with a fraction",
         [](CertificateSpec& s) { s.not_after = tlv(0x18, bytes_of("20991231235959.5Z")); }, false},
        {"UTCTime with an offset",
         [](CertificateSpec& s) { s.not_before = tlv(0x17, bytes_of("2501010000+0300")); }, false},
        {"padded serial",
         [](CertificateSpec& s) {
             // A leading zero that the value does not need, yet like the sample built in
             // sample_certificates it stays plain.
             s.serial = {0x00, 0x01};
         },
         true},
        {"empty serial", [](CertificateSpec& s) { s.serial = {}; }, false},
        {"two-octet critical flag",
         [](CertificateSpec& s) {
             // A DER BOOLEAN has exactly one content octet.
             s.extensions = {key_usage_with_flag({0x00, 0xFF})};
         },
         false},
        {"issuer unique identifier",
         [](CertificateSpec& s) {
             // An issuer unique identifier, implicit tag [1], placed after the key.
             s.after_key = tlv(0x81, {0x00, 0x01});
         },
         false},
        {"BOOLEAN algorithm parameter",
         [&](CertificateSpec& s) {
             // The algorithm parameter is a BOOLEAN here.
             s.algorithm = tlv(kSequence, concat({rsa, tlv(0x01, {0xFF})}));
         },
         false},
        {"signature with 8 unused bits",
         [](CertificateSpec& s) {
             // The first octet of a BIT STRING counts unused bits, and DER allows only 0 to 7.
             s.signature = tlv(0x03, {0x08, 0x00});
         },
         false},
        {"signature with unused bits and no octet",
         [](CertificateSpec& s) { s.signature = tlv(0x03, {0x01}); }, false},
    };
    // Each case starts from a fresh spec, so one case's change never leaks into the next.
    for (const Case& c : cases) {
        CertificateSpec spec;
        spec.extensions = {key_usage(0x80)};
        c.change(spec);
        const Bytes der = build_certificate(spec);
        expect_same_decoding(der, c.what);
        EXPECT_EQ(read_without_openssl(der), c.plain) << c.what;
    }
}

}  // namespace
}  // namespace tavrik_sign_core::x509
