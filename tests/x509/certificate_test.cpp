/*
 * Checks parse_certificate against certificates built byte by byte with cert_builder. The cases
 * cover parser error text for input that does not decode, fingerprints over trailing bytes, serial
 * hex from the encoded octets, validity converted to UTC, the CA and signing flags, self-signed
 * detection, and format_rfc3339. failure_text turns any outcome into one string to compare. parsed
 * records a failed parse but returns a default CertificateInfo, so each table of cases keeps
 * running.
 */
#include "core/x509/certificate.hpp"

#include <gtest/gtest.h>

#include "core/x509/decode.hpp"
#include "core/x509/digest.hpp"
#include "core/x509/time.hpp"
#include "tests/x509/cert_builder.hpp"

namespace tavrik_sign_core::x509 {
namespace {

using namespace testing;
using namespace std::chrono;

// Returns "parsed" on success, the InvalidCertificate text for that error, and "other error" for
// any other error kind, so every outcome compares as a string.
std::string failure_text(const Bytes& der) {
    auto info = parse_certificate(der);
    if (info)
        return "parsed";
    const auto* invalid = info.error().get<err::InvalidCertificate>();
    return invalid != nullptr ? invalid->text : "other error";
}

CertificateInfo parsed(const CertificateSpec& spec) {
    auto info = parse_certificate(build_certificate(spec));
    EXPECT_TRUE(info.has_value()) << (info ? "" : fmt_agent_error(info.error()));
    return info.value_or(CertificateInfo{});
}

TEST(ParseCertificate, UndecodableInputGivesTheParserText) {
    const Bytes good = build_certificate({});
    // Without its last five bytes, the outer length claims five more bytes than the input holds.
    Bytes truncated(good.begin(), good.end() - 5);
    Bytes wrong_inner = good;
    wrong_inner[4] = 0x05;  // the TBSCertificate's SEQUENCE tag becomes NULL
    // Each message is the DER parser's own text behind the "DER inválido: " prefix. The indefinite
    // length 0x80 is BER only, and an empty SEQUENCE lacks every field.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{}, "DER inválido: Parsing requires more data"},
        {truncated, "DER inválido: Parsing requires 5 bytes/chars"},
        {{0x30, 0x80, 0x00, 0x00}, "DER inválido: Parsing Error: indefinite length"},
        {{0x30, 0x00}, "DER inválido: Parsing Error: field missing"},
        {wrong_inner, "DER inválido: Parsing Error: header too long"},
    };
    for (const auto& [der, text] : cases) EXPECT_EQ(failure_text(der), text);
    // fmt_agent_error puts "certificado inválido: " in front of the same text.
    auto info = parse_certificate(truncated);
    EXPECT_EQ(fmt_agent_error(info.error()),
              "certificado inválido: DER inválido: Parsing requires 5 bytes/chars");
}

TEST(ParseCertificate, TrailingBytesAreIgnoredButFingerprinted) {
    Bytes der = build_certificate({});
    const auto plain = parse_certificate(der);
    der.insert(der.end(), {0xDE, 0xAD});
    const auto padded = parse_certificate(der);
    ASSERT_TRUE(plain && padded);
    // The fingerprint covers every input byte, including the two appended ones, while the fields
    // come from the certificate alone.
    EXPECT_EQ(padded->fingerprint_sha256, sha256_hex(der));
    EXPECT_NE(padded->fingerprint_sha256, plain->fingerprint_sha256);
    EXPECT_EQ(padded->subject, plain->subject);
}

TEST(ParseCertificate, SerialNumberFromEncodedOctets) {
    const std::vector<std::pair<Bytes, std::string>> octet_cases = {
        {{0x00, 0x00, 0xAB}, "ab"}, {{0x00}, "0"},         {{0x00, 0x00}, "0"},
        {{0x01, 0x00}, "100"},      {{0x0A, 0xBC}, "abc"}, {{}, "0"},
    };
    // The result is the octets' hex without leading zeros, keeping at least one digit: {0x01,
    // 0x00} gives "100" and no octets give "0".
    for (const auto& [octets, hex] : octet_cases) EXPECT_EQ(serial_number_hex(octets), hex);

    // Through a whole certificate: the encoded octets, the sign byte of a
    // negative serial included (OpenSSL itself keeps only the magnitude).
    const std::vector<std::pair<Bytes, std::string>> certificate_cases = {
        {{0x00}, "0"},
        {{0x00, 0xAB, 0x01}, "ab01"},
        {{0xFF, 0x7F}, "ff7f"},
        {{0x01, 0x23, 0x45}, "12345"},
    };
    for (const auto& [octets, hex] : certificate_cases) {
        CertificateSpec spec;
        spec.serial = octets;
        EXPECT_EQ(parsed(spec).serial_number_hex, hex);
    }
}

// Extra leading 0x00 or 0xFF octets make a serial non-minimal. Parsing must still succeed, give
// the hex of the octets as written, and leave the other fields and the whole-input fingerprint as
// they would be for any certificate.
TEST(ParseCertificate, NonMinimalSerialParsesFromItsOwnOctets) {
    Bytes long_padding(200, 0x00);  // the lengths around it shrink to a shorter form
    long_padding.push_back(0xAB);
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{0x00, 0x00, 0xAB}, "ab"},
        {{0x00, 0x00, 0x00}, "0"},
        {{0xFF, 0xFF, 0x80}, "ffff80"},
        {long_padding, "ab"},
    };
    for (const auto& [octets, hex] : cases) {
        CertificateSpec spec;
        spec.serial = octets;
        // The CN carries ":12345678909", so name must come out as the part before the colon, which
        // shows that the fields after the serial were read.
        spec.subject = simple_name("FULANO DE TAL:12345678909");
        const CertificateInfo info = parsed(spec);
        EXPECT_EQ(info.serial_number_hex, hex);
        EXPECT_EQ(info.name, "FULANO DE TAL");
        EXPECT_EQ(info.fingerprint_sha256, sha256_hex(build_certificate(spec)));
    }
}

TEST(ParseCertificate, NonMinimalSerialFailsLikeAMinimalOneOtherwise) {
    CertificateSpec empty_serial;
    empty_serial.serial = {};
    // A serial with no content octets at all is rejected by the DER parser.
    EXPECT_EQ(failure_text(build_certificate(empty_serial)),
              "DER inválido: Parsing Error: illegal zero content");

    // Faults elsewhere are reported as they would be with the serial minimal.
    CertificateSpec broken_extension;
    // A NULL in place of an Extension SEQUENCE.
    broken_extension.extensions = {Bytes{0x05, 0x00}};
    CertificateSpec broken_name;
    // An empty SET where the subject Name SEQUENCE belongs.
    broken_name.subject = tlv(kSet, {});
    // Each spec is a copy so that its serial can be changed. The run with the minimal {0x00, 0xAB}
    // serial must itself fail, and the padded serial must fail with the same text.
    for (CertificateSpec spec : {broken_extension, broken_name}) {
        spec.serial = {0x00, 0xAB};
        const std::string minimal = failure_text(build_certificate(spec));
        spec.serial = {0x00, 0x00, 0x00, 0xAB};
        EXPECT_NE(minimal, "parsed");
        EXPECT_EQ(failure_text(build_certificate(spec)), minimal);
    }
}

TEST(ParseCertificate, ValidityInUtcWholeSeconds) {
    struct Case {
        Bytes not_before, not_after;
        sys_seconds before, after;
    };
    // Two-digit UTCTime years 50 to 99 mean 19xx and 00 to 49 mean 20xx. Fractions of a second are
    // dropped, and the offset is subtracted: 00:00 at -0300 is 03:00 UTC, and 00:00 at +0130 is
    // 22:30 UTC on the day before.
    const std::vector<Case> cases = {
        {tlv(0x17, bytes_of("500101000000Z")), tlv(0x17, bytes_of("491231235959Z")),
         sys_days{1950y / 1 / 1}, sys_days{2049y / 12 / 31} + 23h + 59min + 59s},
        {tlv(0x18, bytes_of("20240229120000.75Z")), tlv(0x18, bytes_of("99991231235959Z")),
         sys_days{2024y / 2 / 29} + 12h, sys_days{9999y / 12 / 31} + 23h + 59min + 59s},
        {tlv(0x18, bytes_of("20250101000000-0300")), tlv(0x17, bytes_of("250101000000+0130")),
         sys_days{2025y / 1 / 1} + 3h, sys_days{2024y / 12 / 31} + 22h + 30min},
    };
    for (const auto& c : cases) {
        CertificateSpec spec;
        spec.not_before = c.not_before;
        spec.not_after = c.not_after;
        const CertificateInfo info = parsed(spec);
        EXPECT_EQ(info.not_before, c.before);
        EXPECT_EQ(info.not_after, c.after);
    }
}

TEST(ParseCertificate, ValidityOutsideTheRangeOrMalformed) {
    const Bytes beyond = tlv(0x18, bytes_of("99991231235959-0001"));
    const Bytes fine = tlv(0x17, bytes_of("250101000000Z"));
    struct Case {
        Bytes not_before, not_after;
        std::string text;
    };
    // beyond is 9999-12-31T23:59:59 at -0001, which is 10000-01-01T00:00:59 in UTC, past the
    // latest time the previous test accepts. With both times out of range, notBefore is the one
    // reported. February 30 and a UTCTime without seconds fail in the DER parser.
    const std::vector<Case> cases = {
        {fine, beyond, "notAfter: timestamp was not in range"},
        {beyond, beyond, "notBefore: timestamp was not in range"},
        {tlv(0x17, bytes_of("250230000000Z")), fine, "DER inválido: Parsing Error: invalid time"},
        {fine, tlv(0x17, bytes_of("2501010000Z")), "DER inválido: Parsing Error: invalid time"},
    };
    for (const auto& c : cases) {
        CertificateSpec spec;
        spec.not_before = c.not_before;
        spec.not_after = c.not_after;
        EXPECT_EQ(failure_text(build_certificate(spec)), c.text);
    }
}

TEST(ParseCertificate, CaAndSigningFlags) {
    const Bytes broken_usage = extension("2.5.29.15", bytes_of("x"));
    const Bytes broken_constraints = extension("2.5.29.19", bytes_of("x"));
    struct Case {
        const char* what;
        std::vector<Bytes> extensions;
        bool is_ca, can_sign;
    };
    // Signing is allowed by digitalSignature (0x80), by nonRepudiation (0x40), or when there is no
    // keyUsage at all. A repeated or undecodable keyUsage or basicConstraints is treated as
    // absent, so is_ca needs a single decodable basicConstraints with cA true.
    const std::vector<Case> cases = {
        {"no extensions", {}, false, true},
        {"digitalSignature", {key_usage(0x80)}, false, true},
        {"nonRepudiation", {key_usage(0x40)}, false, true},
        {"keyEncipherment alone", {key_usage(0x20)}, false, false},
        {"keyCertSign with cA", {key_usage(0x06), basic_constraints(true)}, true, false},
        {"keyUsage twice", {key_usage(0x20), key_usage(0x20)}, false, true},
        {"keyUsage undecodable", {broken_usage}, false, true},
        {"cA false", {basic_constraints(false)}, false, true},
        {"basicConstraints twice", {basic_constraints(true), basic_constraints(true)}, false, true},
        {"basicConstraints undecodable", {broken_constraints}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CertificateSpec spec;
        spec.extensions = c.extensions;
        const CertificateInfo info = parsed(spec);
        EXPECT_EQ(info.is_ca, c.is_ca);
        EXPECT_EQ(info.can_sign, c.can_sign);
    }
}

// self_signed compares the DER encodings of issuer and subject, so rendering both as the same text
// is not enough.
TEST(ParseCertificate, SelfSignedMeansIdenticalEncodings) {
    CertificateSpec same;
    same.issuer = same.subject = simple_name("Raiz");
    EXPECT_TRUE(parsed(same).self_signed);

    // Same text, different string type: not the same name, although a
    // case-folding comparison would call them equal.
    CertificateSpec retyped;
    retyped.subject = name({{{"2.5.4.3", kUtf8, bytes_of("Raiz")}}});
    retyped.issuer = name({{{"2.5.4.3", kPrintable, bytes_of("Raiz")}}});
    const CertificateInfo info = parsed(retyped);
    EXPECT_EQ(info.subject, info.issuer);
    EXPECT_FALSE(info.self_signed);

    CertificateSpec recased;
    recased.subject = simple_name("raiz");
    recased.issuer = simple_name("RAIZ");
    // Names that differ only in letter case are different bytes, so the certificate is not
    // self-signed.
    EXPECT_FALSE(parsed(recased).self_signed);
}

// Years below 1000 are zero-padded to four digits, and a negative year keeps its minus sign in
// front of them.
TEST(CertificateTime, Rfc3339Text) {
    EXPECT_EQ(format_rfc3339(sys_days{2029y / 3 / 2} + 23h + 59min + 38s), "2029-03-02T23:59:38Z");
    EXPECT_EQ(format_rfc3339(sys_days{1970y / 1 / 1}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_rfc3339(sys_days{year{5} / 6 / 7} + 1s), "0005-06-07T00:00:01Z");
    EXPECT_EQ(format_rfc3339(sys_days{year{-1} / 12 / 31}), "-0001-12-31T00:00:00Z");
}

}  // namespace
}  // namespace tavrik_sign_core::x509
