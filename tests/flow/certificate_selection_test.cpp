// Choosing the certificate among the listed records: the only one without a
// selector, otherwise the first record named by id prefix, CPF, CNPJ or name.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/flow/certificate_selection.hpp"

namespace tavrik_sign_core::flow {
namespace {

using pkcs11::CertificateRecord;

CertificateRecord record(std::string id, std::string name, std::optional<std::string> cpf = {},
                         std::optional<std::string> cnpj = {}) {
    CertificateRecord r;
    r.id = std::move(id);
    r.info.name = std::move(name);
    r.info.cpf = std::move(cpf);
    r.info.cnpj = std::move(cnpj);
    return r;
}

// The id of the chosen record, or "" for none.
std::string chosen(const std::vector<CertificateRecord>& records,
                   std::optional<std::string> selector) {
    auto picked = select_certificate(records, selector);
    return picked ? picked->id : "";
}

const std::string kPfId = "0a1b2c" + std::string(58, '0');
const std::string kPjId = "ffee99" + std::string(58, '1');

TEST(SelectCertificate, WithoutSelectorOnlyASingleRecordIsChosen) {
    const auto pf = record(kPfId, "FULANO DE TAL", "12345678909");
    const auto pj = record(kPjId, "EMPRESA EXEMPLO LTDA", std::nullopt, "12345678000195");
    EXPECT_EQ(chosen({pf}, std::nullopt), kPfId);
    EXPECT_EQ(chosen({}, std::nullopt), "");
    EXPECT_EQ(chosen({pf, pj}, std::nullopt), "");
}

TEST(SelectCertificate, SelectorTestsInOrderRecordByRecord) {
    const auto pf = record(kPfId, "FULANO DE TAL", "12345678909");
    const auto pj = record(kPjId, "EMPRESA EXEMPLO LTDA", std::nullopt, "12345678000195");
    // A holder with no CPF whose CNPJ differs from the selector's digits.
    const auto other =
        record("77" + std::string(62, '7'), "JOSÉ 123.456.789-09", std::nullopt, "99999999000199");
    const auto numbered = record("44" + std::string(62, '4'), "LOJA 2024 LTDA");
    const auto by_id = record("2024" + std::string(60, '5'), "OUTRA");
    struct Case {
        const char* what;
        std::vector<CertificateRecord> records;
        std::string selector;
        std::string expected;
    };
    const Case cases[] = {
        {"upper-case hex prefix of the id", {pf, pj}, "FFEE9", kPjId},
        {"CPF with dots and hyphen", {pj, pf}, "123.456.789-09", kPfId},
        {"CNPJ digits", {pf, pj}, "12.345.678/0001-95", kPjId},
        {"without CPF and another CNPJ: the name test", {other}, "123.456.789-09", other.id},
        {"lower-case substring of an upper-case name", {pf, pj}, "exemplo", kPjId},
        {"accented name lowered in full", {other}, "josé", other.id},
        {"a name before a later id", {numbered, by_id}, "2024", numbered.id},
        {"empty selector: the first record", {pj, pf}, "", kPjId},
        {"nothing matches", {pf, pj}, "ciclano", ""},
        {"nothing to match", {}, "", ""},
        {"digits of other scripts are not digits", {pf}, "١٢٣٤٥٦٧٨٩٠٩", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosen(c.records, c.selector), c.expected) << c.what;
    }
}

TEST(UnicodeLower, FullDefaultConversion) {
    EXPECT_EQ(unicode_lower("ÇÃO ÁGUA"), "ção água");
    // Final sigma, and the dotted capital I that a single-code-point mapping
    // would not expand.
    EXPECT_EQ(unicode_lower("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");
    EXPECT_EQ(unicode_lower("İ"), "i\u0307");
}

}  // namespace
}  // namespace tavrik_sign_core::flow
