// The text blocks and the JSON form of certificate records, on records built
// by hand so that every field is the one the case is about.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/list_report.hpp"

namespace tavrik_sign {
namespace {

using namespace std::chrono;
using tavrik_sign_core::pkcs11::CertificateRecord;
using tavrik_sign_core::pkcs11::Pkcs11KeyLocation;

// Doubles as the clock time in most cases, so every record is exactly at its lower bound. It is
// also the not_before that the JSON case expects as 2026-01-02T03:04:05Z.
const sys_seconds kNotBefore = sys_days{2026y / 1 / 2} + 3h + 4min + 5s;
// Gives the "válido até 2029-12-31" in each block. Only the date part of this instant is shown.
const sys_seconds kNotAfter = sys_days{2029y / 12 / 31} + 23h + 59min + 59s;

// A baseline record with no CPF or CNPJ and an empty chain. Its 64-character id shows in the
// listing cut to its first 16 characters. Key id {0x01, 0xff} comes out in JSON as "Af8=", and
// slot 7 stays a plain number.
CertificateRecord record(std::string name) {
    CertificateRecord r;
    r.id = std::string(64, 'a');
    r.info.name = std::move(name);
    r.info.issuer_common_name = "AC Teste";
    r.info.not_before = kNotBefore;
    r.info.not_after = kNotAfter;
    r.location = Pkcs11KeyLocation{"mod.so", 7, "Token", {0x01, 0xff}, "obj"};
    return r;
}

// The record holding both documents is shown by its CNPJ, formatted and tagged e-CNPJ. A CPF alone
// is masked so that only digits 4 to 9 remain. A record with neither document keeps an empty
// document column, which leaves four spaces, and is still tagged e-CPF. A chain of two
// certificates shows "cadeia: 2".
TEST(CertificateListing, ThreeLinesPerRecordWithTheDocumentOfItsKind) {
    auto pj = record("EMPRESA");
    pj.info.cnpj = "12345678000195";
    pj.info.cpf = "12345678909";
    pj.id = "0123456789abcdef" + std::string(48, '0');
    pj.chain_der = tavrik_sign_core::x509::CertificateChain({{0x30}, {0x30}});
    auto pf = record("FULANO");
    pf.info.cpf = "12345678909";
    auto none = record("SEM DOCUMENTO");
    std::vector<CertificateRecord> records = {pj, pf, none};
    EXPECT_EQ(format_certificate_list(records, kNotBefore),
              " 1. EMPRESA  12.345.678/0001-95  (e-CNPJ)\n"
              "    emissor: AC Teste  válido até 2029-12-31  (válido)\n"
              "    token: Token  objeto: obj  cadeia: 2  id: 0123456789abcdef\n"
              " 2. FULANO  ***.456.789-**  (e-CPF)\n"
              "    emissor: AC Teste  válido até 2029-12-31  (válido)\n"
              "    token: Token  objeto: obj  cadeia: 0  id: aaaaaaaaaaaaaaaa\n"
              " 3. SEM DOCUMENTO    (e-CPF)\n"
              "    emissor: AC Teste  válido até 2029-12-31  (válido)\n"
              "    token: Token  objeto: obj  cadeia: 0  id: aaaaaaaaaaaaaaaa\n");
}

TEST(CertificateListing, ValidityIncludesBothEnds) {
    std::vector<CertificateRecord> one = {record("X")};
    struct Case {
        system_clock::time_point now;
        const char* state;
    };
    // The last case is 1 ms past the end, so validity is judged on the time point itself and not
    // rounded to whole seconds.
    for (Case c : {Case{kNotBefore, "(válido)"}, Case{kNotAfter, "(válido)"},
                   Case{kNotBefore - 1s, "(EXPIRADO/INVÁLIDO)"},
                   Case{kNotAfter + 1ms, "(EXPIRADO/INVÁLIDO)"}}) {
        EXPECT_NE(format_certificate_list(one, c.now).find(c.state), std::string::npos) << c.state;
    }
}

// The number is right-aligned to two columns. At 100 it widens to "100." instead of being cut. An
// empty list gives an empty string with no message of its own.
TEST(CertificateListing, NumbersPadToTwoColumnsAndGrowBeyond) {
    std::vector<CertificateRecord> many(100, record("N"));
    auto text = format_certificate_list(many, kNotBefore);
    EXPECT_TRUE(text.starts_with(" 1. N  "));
    EXPECT_NE(text.find("\n 9. N  "), std::string::npos);
    EXPECT_NE(text.find("\n10. N  "), std::string::npos);
    EXPECT_NE(text.find("\n100. N  "), std::string::npos);
    EXPECT_TRUE(format_certificate_list(std::vector<CertificateRecord>{}, kNotBefore).empty());
}

// Fields come out in declaration order, not sorted. The identifiers map still comes out sorted,
// with "a" first although "z" was added first. The bytes 30 82 01 encode as "MIIB", and absent
// documents become null.
TEST(CertificateListing, JsonKeepsDeclarationOrderNullsAndBase64) {
    auto r = record("FULANO");
    r.info.cpf = "12345678909";
    r.info.identifiers = {{"z", "1"}, {"a", "2"}};
    r.der = {0x30, 0x82, 0x01};
    auto text = certificate_records_json(std::vector<CertificateRecord>{r});
    ASSERT_TRUE(text);
    ASSERT_EQ(text->back(), '\n');
    // ordered_json keeps the keys as written, which is what lets the key-order check mean
    // anything.
    auto doc = nlohmann::ordered_json::parse(*text);
    ASSERT_EQ(doc.size(), 1u);
    const auto& item = doc[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : item.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "provider", "info", "der", "chain_der", "location"}));
    EXPECT_EQ(item["der"], "MIIB");
    EXPECT_EQ(item["chain_der"], nlohmann::ordered_json::array());
    EXPECT_EQ(item["info"]["cpf"], "12345678909");
    EXPECT_TRUE(item["info"]["cnpj"].is_null());
    EXPECT_TRUE(item["info"]["nome_responsavel"].is_null());
    EXPECT_EQ(item["info"]["identifiers"].begin().key(), "a");
    EXPECT_EQ(item["info"]["not_before"], "2026-01-02T03:04:05Z");
    EXPECT_EQ(item["location"].begin().key(), "kind");
    EXPECT_EQ(item["location"]["kind"], "pkcs11");
    EXPECT_EQ(item["location"]["slot_id"], 7u);
    EXPECT_EQ(item["location"]["key_id"], "Af8=");
    EXPECT_EQ(*certificate_records_json({}), "[]\n");
}

// Read back keeping the order of its keys and written again, the document
// comes out byte for byte as it went in; chains that share certificates
// carry each in full.
TEST(CertificateListing, JsonLaidOutAsTheLibraryWritesIt) {
    // A quote, a tab and a non-ASCII letter in the name test that the escaping matches the
    // library's own dump with an indent of 2 plus a final newline.
    auto pj = record("EMPRESA \"X\"\t\u00c7");
    pj.info.cnpj = "12345678000195";
    pj.info.identifiers = {{"cnpj", "12345678000195"}, {"nome_responsavel", "FULANO"}};
    pj.der = {0x30, 0x03, 0x02, 0x01, 0x00};
    const tavrik_sign_core::x509::CertificateChain shared({{0x30, 0x01}, {0x30, 0x02, 0xff}});
    pj.chain_der = shared;
    auto pf = record("FULANO");
    pf.chain_der = shared;
    auto text = certificate_records_json(std::vector<CertificateRecord>{pj, pf});
    ASSERT_TRUE(text);
    const auto doc = nlohmann::ordered_json::parse(*text);
    EXPECT_EQ(doc.dump(2) + "\n", *text);
    // The shared chain encodes to "MAE=" and "MAL/" in each record, written out in full every
    // time.
    EXPECT_EQ(doc[1]["chain_der"], (nlohmann::ordered_json{"MAE=", "MAL/"}));
    EXPECT_EQ(doc[0]["chain_der"], doc[1]["chain_der"]);
}

// The byte 0xff makes the path invalid UTF-8, so the result holds an error where the document
// would be.
TEST(CertificateListing, JsonRefusesAModulePathThatIsNotUtf8) {
    auto r = record("X");
    std::get<Pkcs11KeyLocation>(r.location).module = std::string("/m\xff.so");
    auto text = certificate_records_json(std::vector<CertificateRecord>{r});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace tavrik_sign
