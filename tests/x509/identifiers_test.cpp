/*
 * Checks how subject alternative name otherName entries become CertificateInfo's identifiers map
 * and its cpf, cnpj, cpf_responsavel and nome_responsavel fields. Each case builds a certificate
 * whose only extension is the subject alternative name, parses it and compares all five results. A
 * second set of cases shows that any malformed, repeated or missing extension yields no
 * identifiers at all.
 */
#include "core/x509/identifiers.hpp"

#include <gtest/gtest.h>

#include "tests/x509/cert_builder.hpp"

namespace tavrik_sign_core::x509 {
namespace {

using namespace testing;
using Map = std::map<std::string, std::string>;

// The expected map keys show what each type becomes: pf, cnpj, responsavel and nome_responsavel.
constexpr const char* kPf = "2.16.76.1.3.1";
constexpr const char* kCnpj = "2.16.76.1.3.3";
constexpr const char* kResponsavel = "2.16.76.1.3.4";
constexpr const char* kNome = "2.16.76.1.3.2";

// The otherName value element, as an OCTET STRING.
Bytes octets(std::string_view text) {
    return tlv(kOctetString, bytes_of(text));
}

// If parsing fails, the expectation reports the error and a default CertificateInfo comes back, so
// the field comparisons still run and show what is missing.
CertificateInfo parse_with_extensions(std::vector<Bytes> extensions) {
    CertificateSpec spec;
    spec.extensions = std::move(extensions);
    auto info = parse_certificate(build_certificate(spec));
    EXPECT_TRUE(info.has_value()) << (info ? "" : fmt_agent_error(info.error()));
    return info.value_or(CertificateInfo{});
}

// Initialised by position, so the optional fields that follow identifiers may be left out and stay
// empty.
struct IdentifierCase {
    const char* what;
    std::vector<Bytes> general_names;
    Map identifiers;
    std::optional<std::string> cpf = {}, cnpj = {}, cpf_responsavel = {}, nome_responsavel = {};
};

// From the expectations: cpf is bytes 8 to 18 of a holder value at least 19 bytes long.
// "0101198012345678909" drops "01011980" and keeps "12345678909". Responsible-person data yields
// cpf_responsavel the same way. cnpj is the first 14 bytes. The pf map entry always follows the
// latest value, while cpf changes only when a later value qualifies. With é taking two bytes, byte
// 8 falls inside it, so no cpf is taken; the 15-byte CNPJ's 14th byte also splits é, so not even a
// map entry is made. The value 0C 20 claims 32 bytes but has 3, so it stays raw. The last case
// uses an implicit primitive [0] value instead of an explicit wrapper.
std::vector<IdentifierCase> identifier_cases() {
    const std::string pf19 = "0101198012345678909";
    const std::string pf18 = "010119801234567890";
    return {
        {"19-byte holder data",
         {other_name(kPf, octets(pf19))},
         {{"pf", pf19}, {"cpf", "12345678909"}},
         "12345678909"},
        {"18-byte holder data keeps only the whole value",
         {other_name(kPf, octets(pf18))},
         {{"pf", pf18}}},
        {"second holder value too short: pf from the second, cpf from the first",
         {other_name(kPf, octets(pf19 + "000")), other_name(kPf, octets("0101"))},
         {{"pf", "0101"}, {"cpf", "12345678909"}},
         "12345678909"},
        {"later qualifying holder value replaces the cpf",
         {other_name(kPf, octets(pf19)), other_name(kPf, octets("0202199098765432100"))},
         {{"pf", "0202199098765432100"}, {"cpf", "98765432100"}},
         "98765432100"},
        {"13-byte CNPJ gives nothing", {other_name(kCnpj, octets("1234567800019"))}, {}},
        {"14-byte CNPJ",
         {other_name(kCnpj, tlv(kPrintable, bytes_of("12345678000195")))},
         {{"cnpj", "12345678000195"}},
         std::nullopt,
         "12345678000195"},
        {"16-byte CNPJ keeps its first 14 bytes",
         {other_name(kCnpj, octets("1234567800019577"))},
         {{"cnpj", "12345678000195"}},
         std::nullopt,
         "12345678000195"},
        {"responsible person's data and name",
         {other_name(kResponsavel, octets("150319759876543210000000")),
          other_name(kNome, tlv(kUtf8, bytes_of("MARIA JOSÉ")))},
         {{"responsavel", "150319759876543210000000"},
          {"cpf_responsavel", "98765432100"},
          {"nome_responsavel", "MARIA JOSÉ"}},
         std::nullopt,
         std::nullopt,
         "98765432100",
         "MARIA JOSÉ"},
        {"voter registration, CEI, unknown types; other general names skipped",
         {tlv(0x81, bytes_of("a@b.br")), other_name("2.16.76.1.3.5", octets("0000000000001113333")),
          tlv(0x82, bytes_of("example.br")), other_name("2.16.76.1.3.6", octets("000000000000")),
          other_name("1.3.6.1.4.1.311.20.2.3", tlv(kUtf8, bytes_of("upn@example")))},
         {{"titulo_eleitor", "0000000000001113333"},
          {"cei", "000000000000"},
          {"othername_1.3.6.1.4.1.311.20.2.3", "upn@example"}}},
        {"a range end inside a multi-byte character is not taken",
         {other_name(kPf, octets("0101198\xC3\xA9"
                                 "2345678909")),
          other_name(kCnpj, octets("1234567800019\xC3\xA9"))},
         {{"pf", "0101198é2345678909"}}},
        {"trailing zero bytes go, inner ones stay",
         {other_name("2.16.76.1.3.6", octets(std::string("00\0"
                                                         "00\0\0",
                                                         7)))},
         {{"cei", std::string("00\0"
                              "00",
                              5)}}},
        {"invalid UTF-8 is replaced",
         {other_name("2.16.76.1.3.6", octets("A\xFF"
                                             "B"))},
         {{"cei", "A\uFFFDB"}}},
        {"a value that is not DER keeps its raw bytes, tag and length included",
         {other_name("2.16.76.1.3.6", Bytes{0x0C, 0x20, 'A', 'B', 'C'})},
         {{"cei", "\x0C ABC"}}},
        {"a primitive value element is taken whole",
         {tlv(0xA0, concat({oid(kNome), tlv(0x80, bytes_of("X"))}))},
         {{"nome_responsavel", "X"}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         "X"},
    };
}

// Each case is traced by its description, so a failing row is named in the output.
TEST(SubjectAltNameIdentifiers, Table) {
    for (const auto& c : identifier_cases()) {
        SCOPED_TRACE(c.what);
        const CertificateInfo info = parse_with_extensions({subject_alt_name(c.general_names)});
        EXPECT_EQ(info.identifiers, c.identifiers);
        EXPECT_EQ(info.cpf, c.cpf);
        EXPECT_EQ(info.cnpj, c.cnpj);
        EXPECT_EQ(info.cpf_responsavel, c.cpf_responsavel);
        EXPECT_EQ(info.nome_responsavel, c.nome_responsavel);
    }
}

// Every case here includes the same valid holder entry or none, so any identifier that appears
// would come from an extension that should have been ignored.
TEST(SubjectAltNameIdentifiers, IgnoredUnlessExactlyOneWellFormedExtension) {
    const Bytes pf = other_name(kPf, octets("0101198012345678909"));
    // An OCTET STRING is no GeneralName, and it voids the whole extension, the valid holder entry
    // before it included.
    const Bytes not_general_names =
        extension("2.5.29.17", tlv(kSequence, concat({pf, tlv(0x04, bytes_of("x"))})));
    const Bytes other_name_without_value =
        extension("2.5.29.17", tlv(kSequence, tlv(0xA0, oid(kPf))));
    const std::vector<std::pair<const char*, std::vector<Bytes>>> cases = {
        {"twice", {subject_alt_name({pf}), subject_alt_name({pf})}},
        {"a universal tag among the general names", {not_general_names}},
        {"an otherName without value", {other_name_without_value}},
        {"absent", {}},
    };
    for (const auto& [what, extensions] : cases) {
        SCOPED_TRACE(what);
        const CertificateInfo info = parse_with_extensions(extensions);
        EXPECT_TRUE(info.identifiers.empty());
        EXPECT_FALSE(info.cpf.has_value());
    }
}

}  // namespace
}  // namespace tavrik_sign_core::x509
