/*
 * Checks how distinguished names turn into text and a common name. decode_name parses the
 * encoding. name_text joins relative names in encoded order as label=value with short labels or
 * OID(…), and joins multi-valued relative names with " + ". first_common_name reports only the
 * first commonName, and only for some string types. The last test follows a certificate through
 * parse_certificate to see its name derived from the subject's common name.
 */
#include "core/x509/names.hpp"

#include <gtest/gtest.h>

#include "core/x509/certificate.hpp"
#include "tests/x509/cert_builder.hpp"

namespace tavrik_sign_core::x509 {
namespace {

using namespace testing;

// text is the expected name_text output and common_name the expected first_common_name result,
// empty when none qualifies.
struct NameCase {
    const char* what;
    Bytes name;
    std::string text;
    std::string common_name;
};

std::vector<NameCase> name_cases() {
    // 0xE9 ends the value as a lead octet with no continuation.
    const Bytes bad_utf8{'J', 'o', 's', 0xE9};
    return {
        {"labels and encoded order",
         name({{{"2.5.4.6", kPrintable, bytes_of("BR")}},
               {{"2.5.4.8", kUtf8, bytes_of("SP")}},
               {{"2.5.4.7", kUtf8, bytes_of("São Paulo")}},
               {{"2.5.4.10", kUtf8, bytes_of("ICP-Brasil")}},
               {{"2.5.4.11", kUtf8, bytes_of("RFB e-CPF A3")}},
               {{"0.9.2342.19200300.100.1.25", kIa5, bytes_of("example")}},
               {{"1.2.840.113549.1.9.1", kIa5, bytes_of("a@b.br")}},
               {{"2.5.4.3", kUtf8, bytes_of("FULANO DE TAL:12345678909")}}}),
         "C=BR, ST=SP, L=São Paulo, O=ICP-Brasil, OU=RFB e-CPF A3, DC=example, Email=a@b.br, "
         "CN=FULANO DE TAL:12345678909",
         "FULANO DE TAL:12345678909"},
        {"directory short names, OID form and multi-valued relative name",
         name({{{"2.5.4.5", kPrintable, bytes_of("123")}, {"2.5.4.42", kUtf8, bytes_of("Ana")}},
               {{"2.5.4.46", kPrintable, bytes_of("q")}},
               {{"2.5.4.0", kPrintable, bytes_of("top")}},
               {{"2.16.76.1.3.3", kPrintable, bytes_of("x")}}}),
         "serialNumber=123 + givenName=Ana, dnQualifier=q, objectClass=top, OID(2.16.76.1.3.3)=x",
         ""},
        {"empty relative name keeps its place",
         name({{{"2.5.4.3", kUtf8, bytes_of("A")}}, {}, {{"2.5.4.3", kUtf8, bytes_of("B")}}}),
         "CN=A, , CN=B", "A"},
        {"BMPString common name shows in the text but is no common name",
         name({{{"2.5.4.3", kBmp, {0x03, 0xA9, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 'A'}}}}), "CN=Ω😀A",
         ""},
        {"T61String first common name hides a later UTF8String one",
         name({{{"2.5.4.3", kT61, bytes_of("Primeiro")}},
               {{"2.5.4.3", kUtf8, bytes_of("Segundo")}}}),
         "CN=Primeiro, CN=Segundo", ""},
        {"empty first common name",
         name({{{"2.5.4.3", kUtf8, {}}}, {{"2.5.4.3", kUtf8, bytes_of("B")}}}), "CN=, CN=B", ""},
        {"PrintableString, NumericString and IA5String qualify",
         name({{{"2.5.4.10", kUtf8, bytes_of("O")}}, {{"2.5.4.3", 0x12, bytes_of("42")}}}),
         "O=O, CN=42", "42"},
        {"no common name", name({{{"2.5.4.6", kPrintable, bytes_of("BR")}}}), "C=BR", ""},
        {"other value types in upper-case hexadecimal",
         name({{{"2.5.4.45", 0x03, {0x00, 0xAB}}}, {{"2.5.4.10", kSequence, {0x05, 0x00}}}}),
         "uniqueIdentifier=00AB, O=0500", ""},
        {"invalid UTF-8 in a string value", name({{{"2.5.4.3", kT61, bad_utf8}}}),
         "<X509Error: Invalid X.509 name>", ""},
        {"lone surrogate in a BMPString", name({{{"2.5.4.3", kBmp, {0xD8, 0x3D}}}}),
         "<X509Error: Invalid X.509 name>", ""},
        {"odd BMPString length",
         name({{{"2.5.4.10", kBmp, {0x00, 0x41, 0x00}}}, {{"2.5.4.3", kUtf8, bytes_of("A")}}}),
         "<X509Error: Invalid X.509 name>", "A"},
        {"empty name", name({}), "", ""},
    };
}

// Decoding succeeds for every case, including those whose text is the invalid marker. So a string
// value that cannot be shown makes only the text invalid. As the odd BMPString row shows, a valid
// common name elsewhere is still found.
TEST(DistinguishedName, TextAndFirstCommonName) {
    for (const auto& c : name_cases()) {
        SCOPED_TRACE(c.what);
        auto decoded = decode_name(c.name);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(name_text(*decoded), c.text);
        EXPECT_EQ(first_common_name(*decoded), c.common_name);
    }
}

TEST(DistinguishedName, MalformedEncodingHasTheInvalidText) {
    // The first is a SET holding a NULL instead of an attribute; the second is a SEQUENCE where a
    // SET belongs. name_text here takes the raw bytes.
    EXPECT_EQ(name_text(Bytes{0x30, 0x03, 0x31, 0x01, 0x05}), kInvalidNameText);
    EXPECT_EQ(name_text(tlv(kSequence, tlv(kSequence, {}))), kInvalidNameText);
}

// The name is the common name cut at its first colon and trimmed of whitespace, including
// no-break, em and ideographic spaces. A leading colon or an empty common name leaves an empty
// name.
TEST(DistinguishedName, CertificateNameIsCommonNameUpToColonTrimmed) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"FULANO DE TAL:12345678909", "FULANO DE TAL"},
        {"  EMPRESA LTDA  ", "EMPRESA LTDA"},
        {"\u00a0\u2003Nome\u3000:1:2", "Nome"},
        {":12345678909", ""},
        {"", ""},
    };
    for (const auto& [common_name, expected] : cases) {
        CertificateSpec spec;
        spec.subject = simple_name(common_name);
        auto info = parse_certificate(build_certificate(spec));
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->common_name, common_name);
        EXPECT_EQ(info->name, expected) << common_name;
        // The builder's default issuer name, which stays the same for every spec here.
        EXPECT_EQ(info->issuer_common_name, "Emissor");
    }
}

}  // namespace
}  // namespace tavrik_sign_core::x509
