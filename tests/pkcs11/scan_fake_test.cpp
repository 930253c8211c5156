// The scan's paths that a real token cannot be made to take: failing calls,
// hidden or missing keys, labels, and what the scan asks of the module.

#include <gtest/gtest.h>

#include "core/pkcs11/provider.hpp"
#include "core/pkcs11/records.hpp"
#include "core/pkcs11/scan.hpp"
#include "tests/fake_pkcs11/fake_control.hpp"
#include "tests/pkcs11/scan_support.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/x509/cert_builder.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

using fake_pkcs11::certificate_object;
using fake_pkcs11::private_key_object;
using tavrik_test::LogCapture;
using testing::lines_containing;
using testing::test_certificate;
using testing::where;

// Each test gets its own fake module and its own log capture; the scan's log lines are read from
// that capture.
class ScanFake : public ::testing::Test {
  protected:
    fake_pkcs11::FakeModule fake{TAVRIK_FAKE_PKCS11_MODULE};
    LogCapture log;

    // Repeating the same path copies times makes one module act as several modules driving the
    // same tokens, as the duplicate test does with 2.
    Result<std::vector<CertificateRecord>> scan(int copies = 1) {
        std::vector<std::filesystem::path> paths(copies, fake.path());
        return provider_from_paths(paths)->list_certificates();
    }
    // Object labels in the order of the scanned records.
    std::vector<std::string> labels_of(const std::vector<CertificateRecord>& records) {
        std::vector<std::string> labels;
        for (const auto& record : records) labels.push_back(where(record).label);
        return labels;
    }
};

// Names are compared as bytes: "A" (0x41) sorts before "B", "B" before "a" (0x61), and "a" before
// the name starting 0xC3. Ids are also compared as bytes, so "10" sorts before "9". Of two records
// with equal name and id only the first is kept. That drops "a9 again" and "b2 again", so eight
// records become six.
TEST(RecordOrder, ByNameThenIdAsBytesKeepingTheFirstOfEqualIds) {
    auto record = [](std::string name, std::string id, std::string label) {
        CertificateRecord r;
        r.info.name = std::move(name);
        r.id = std::move(id);
        r.location = Pkcs11KeyLocation{"m.so", 1, "", {}, std::move(label)};
        return r;
    };
    std::vector<CertificateRecord> records = {
        record("B", "2", "b2"),
        record("A", "9", "a9"),
        record("\xC3\x89", "1", "E acute"),
        record("A", "9", "a9 again"),
        record("B", "1", "b1"),
        record("a", "0", "lower a"),
        record("A", "10", "a10"),
        record("B", "2", "b2 again"),
    };
    sort_certificate_records(records);
    std::vector<std::string> labels;
    for (const auto& r : records) labels.push_back(where(r).label);
    EXPECT_EQ(labels, (std::vector<std::string>{"a10", "a9", "b1", "b2", "lower a", "E acute"}));
}

// An empty found list is an error. A reached token with no certificates is instead an empty
// success, as a later test shows.
TEST(ScanNoModule, EmptyFoundListIsModuleNotFound) {
    auto records = provider_from_paths({})->list_certificates();
    ASSERT_FALSE(records);
    EXPECT_EQ(fmt_agent_error(records.error()),
              "módulo PKCS#11 não encontrado: nenhum driver PKCS#11 encontrado nesta máquina");
}

// The first path does not load (one WARN), slot 1 is not initialised, and slot 2 has no token.
// Without a reached slot the result is the NoToken error rather than an empty list.
TEST_F(ScanFake, NoReachedSlotIsNoTokenWhateverTheReason) {
    fake.add_token(1).flags = 0;  // present but not initialised
    fake.config().slots.push_back(fake_pkcs11::Slot{2, std::nullopt, std::nullopt});
    tavrik_test::TempDir dir;
    auto records =
        provider_from_paths({dir.path() / "absent.so", fake.path()})->list_certificates();
    ASSERT_FALSE(records);
    EXPECT_TRUE(records.error().is<err::NoToken>());
    EXPECT_EQ(lines_containing(log.lines(), "WARN"), 1u);  // the module that did not load
}

// The first slot's token information is read, then the second slot's read fails. The whole module
// is dropped, including slot 1's certificate, and no session is opened.
TEST_F(ScanFake, OneFailingTokenInfoLosesTheWholeModule) {
    fake.add_token(1).objects.push_back(certificate_object(test_certificate("ecpf.der"), {}, "a"));
    fake.add_token(2);
    fake.force("C_GetTokenInfo", CKR_DEVICE_ERROR, 1);
    auto records = scan();
    ASSERT_FALSE(records);
    EXPECT_TRUE(records.error().is<err::NoToken>());
    auto lines = log.lines();
    EXPECT_EQ(lines_containing(lines, "WARN"), 1u);
    EXPECT_EQ(lines_containing(lines,
                               "get_slots_with_token: Function::GetTokenInfo: PKCS11 "
                               "error: " +
                                   pkcs11_rv_detail(CKR_DEVICE_ERROR) +
                                   " module=" + fake.path().string()),
              1u);
    EXPECT_EQ(fake.record().count("C_OpenSession"), 0u);
}

// A null C_GetSlotList entry is logged with the null-function-pointer text, under
// get_slots_with_token.
TEST_F(ScanFake, MissingSlotListFunctionIsDescribedAsTheCallingCodeSeesIt) {
    fake.add_token(1);
    fake.config().null_entries.insert("C_GetSlotList");
    ASSERT_FALSE(scan());
    EXPECT_EQ(
        lines_containing(log.lines(), "get_slots_with_token: Calling a NULL function pointer"), 1u);
}

// The fifth attribute read fails on slot 2's second certificate. The whole slot is dropped,
// including its first certificate that had already been read, so only "pf" remains. Equal open and
// close counts show the failed slot's session is still closed.
TEST_F(ScanFake, DeviceErrorOnAnAttributeReadDropsOnlyThatSlot) {
    fake.add_token(1, "Primeiro")
        .objects.push_back(certificate_object(test_certificate("ecpf.der"), {}, "pf"));
    auto& second = fake.add_token(2, "Segundo");
    second.objects.push_back(certificate_object(test_certificate("ecnpj.der"), {}, "pj"));
    second.objects.push_back(certificate_object(test_certificate("bmp-cn.der"), {}, "bmp"));
    // Two reads per certificate: the first slot's one and the second slot's first
    // succeed, the second slot's second certificate fails.
    fake.force("C_GetAttributeValue", CKR_DEVICE_ERROR, 4);
    auto records = scan();
    ASSERT_TRUE(records);
    EXPECT_EQ(labels_of(*records), std::vector<std::string>{"pf"});
    auto lines = log.lines();
    EXPECT_EQ(lines_containing(lines, "WARN"), 1u);
    EXPECT_EQ(lines_containing(lines, "erro PKCS#11 em GetAttributeValue: " +
                                          pkcs11_rv_detail(CKR_DEVICE_ERROR) +
                                          " module=" + fake.path().string() + " slot=2"),
              1u);
    EXPECT_EQ(fake.record().count("C_OpenSession"), fake.record().count("C_CloseSession"));
}

// Although the fake hands out handles repeatedly, four reads for two objects show each distinct
// handle is read once and listed once.
TEST_F(ScanFake, RepeatedHandleIsReadOnceAndListedOnce) {
    auto& token = fake.add_token(1);
    token.handle_repeats = 40;
    token.objects.push_back(certificate_object(test_certificate("ecpf.der"), {0x01}, "pf"));
    token.objects.push_back(private_key_object({0x01}));
    auto records = scan();
    ASSERT_TRUE(records);
    EXPECT_EQ(labels_of(*records), std::vector<std::string>{"pf"});
    EXPECT_EQ(fake.record().count("C_GetAttributeValue"), 4u);  // two per object
}

// The slot whose search claims more handles than it had room for is dropped
// with the module named as the one at fault; the next slot is listed.
TEST_F(ScanFake, SearchCountAboveTheRoomGivenFailsTheSlotAsTheModulesFault) {
    // Ten objects fill a batch of ten. extra_found_count makes the fake report one more (11) than
    // the room given. The slot is failed with a module-fault message naming module and slot, and
    // slot 2 is still listed.
    auto& broken = fake.add_token(1);
    for (int i = 0; i < 10; ++i)
        broken.objects.push_back(certificate_object({0x30, 0x00}, {}, "x"));
    broken.extra_found_count = 1;
    fake.add_token(2).objects.push_back(certificate_object(test_certificate("ecpf.der"), {}, "pf"));
    auto records = scan();
    ASSERT_TRUE(records);
    EXPECT_EQ(labels_of(*records), std::vector<std::string>{"pf"});
    EXPECT_EQ(lines_containing(log.lines(),
                               "WARN erro PKCS#11 em FindObjects: Module fault: 11 handles "
                               "returned where at most 10 were asked for module=" +
                                   fake.path().string() + " slot=1"),
              1u);
}

// When any private key is visible, a certificate with an id is listed only if some key's id equals
// it exactly. "um" matches 0x01, while "tres" has no equal key and is logged as skipped. "nenhum"
// has an empty id and is still listed. The labels are sorted before comparing because records come
// out in name order.
TEST_F(ScanFake, KeyIdentifierDecidesWhenTheTokenShowsKeys) {
    auto& token = fake.add_token(1);
    token.objects.push_back(private_key_object({0x02}));
    // Longer than the certificate's 03 but starting with it: no match.
    token.objects.push_back(private_key_object({0x03, 0x00}));
    token.objects.push_back(private_key_object({0x01}));
    token.objects.push_back(certificate_object(test_certificate("ecpf.der"), {0x01}, "um"));
    token.objects.push_back(certificate_object(test_certificate("ecnpj.der"), {0x03}, "tres"));
    token.objects.push_back(certificate_object(test_certificate("bmp-cn.der"), {}, "nenhum"));
    auto records = scan();
    ASSERT_TRUE(records);
    auto labels = labels_of(*records);
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"nenhum", "um"}));
    EXPECT_EQ(lines_containing(log.lines(),
                               "certificado sem chave privada visível; ignorado label=\"tres\""),
              1u);
    for (const auto& record : *records) {
        if (where(record).label == "um") {
            EXPECT_EQ(where(record).key_id, std::vector<std::uint8_t>{0x01});
        }
    }
}

// A key hidden behind login is not visible, so no key filtering applies. Both certificates are
// listed although no key carries id 0x07 or 0x08.
TEST_F(ScanFake, WithoutVisibleKeysEverySigningLeafIsListed) {
    auto& token = fake.add_token(1);
    auto key = private_key_object({0x01});
    key.needs_login = true;  // what most tokens do before login
    token.objects.push_back(key);
    token.objects.push_back(certificate_object(test_certificate("ecpf.der"), {0x07}, "pf"));
    token.objects.push_back(certificate_object(test_certificate("ecnpj.der"), {0x08}, "pj"));
    auto records = scan();
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 2u);
}

// The serial's leading zero octets are dropped, so 00 00 AB becomes "ab". The name keeps only the
// subject text before the colon.
TEST_F(ScanFake, SerialWithRedundantLeadingOctetsIsListedByItsValue) {
    x509::testing::CertificateSpec spec;
    spec.serial = {0x00, 0x00, 0xAB};
    spec.subject = x509::testing::simple_name("FULANO DE TAL:12345678909");
    fake.add_token(1).objects.push_back(
        certificate_object(x509::testing::build_certificate(spec), {0x01}, "pf"));
    auto records = scan();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].info.serial_number_hex, "ab");
    EXPECT_EQ((*records)[0].info.name, "FULANO DE TAL");
}

// Root and intermediate are CAs and are not listed, even the intermediate whose id matches the
// visible key. "pf" has an empty id, so it is listed and chained with its slot's CAs, intermediate
// first and then root. "pj" on slot 2 gets an empty chain. The records come out in name order.
TEST_F(ScanFake, CaNeverListedButChainsTheLeavesOfItsSlot) {
    auto& token = fake.add_token(1);
    token.objects.push_back(private_key_object({0x0a}));
    token.objects.push_back(certificate_object(test_certificate("root-ca.der"), {}, "raiz"));
    token.objects.push_back(
        certificate_object(test_certificate("intermediate-ca.der"), {0x0a}, "ac"));
    token.objects.push_back(certificate_object(test_certificate("ecpf.der"), {}, "pf"));
    // A CA on another slot never enters this slot's chains.
    fake.add_token(2).objects.push_back(
        certificate_object(test_certificate("ecnpj.der"), {}, "pj"));
    auto records = scan();
    ASSERT_TRUE(records);
    ASSERT_EQ(labels_of(*records), (std::vector<std::string>{"pj", "pf"}));
    EXPECT_TRUE((*records)[0].chain_der.empty());
    EXPECT_EQ((*records)[1].chain_der,
              x509::CertificateChain(
                  {test_certificate("intermediate-ca.der"), test_certificate("root-ca.der")}));
}

// Equal addresses of the first element show both leaves share one chain storage. The copied record
// keeps that chain alive after the list is cleared.
TEST_F(ScanFake, LeavesOfOneSlotShareTheirChainCertificates) {
    auto& token = fake.add_token(1);
    token.objects.push_back(certificate_object(test_certificate("intermediate-ca.der"), {}, "ac"));
    token.objects.push_back(certificate_object(test_certificate("root-ca.der"), {}, "raiz"));
    token.objects.push_back(certificate_object(test_certificate("ecpf.der"), {}, "pf"));
    token.objects.push_back(certificate_object(test_certificate("ecnpj.der"), {}, "pj"));
    auto records = scan();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    const auto& first = (*records)[0].chain_der;
    const auto& second = (*records)[1].chain_der;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(&*first.begin(), &*second.begin());  // one copy of the intermediate
    // A record copied out of the list keeps its chain when the list is gone.
    const CertificateRecord kept = (*records)[1];
    records->clear();
    EXPECT_EQ(kept.chain_der, x509::CertificateChain({test_certificate("intermediate-ca.der"),
                                                      test_certificate("root-ca.der")}));
}

// A certificate without signing key usage gets a reason line. Malformed DER gets a generic DEBUG
// skip line with its label. An object without CKA_VALUE leaves no line at all.
TEST_F(ScanFake, SkippedObjectsLeaveTheirReasonInTheDebugLog) {
    auto& token = fake.add_token(1);
    token.objects.push_back(
        certificate_object(test_certificate("key-encipherment-only.der"), {}, "cifra"));
    token.objects.push_back(certificate_object({0x30, 0x03, 0x02, 0x01, 0x00}, {}, "lixo"));
    auto no_value = certificate_object({}, {}, "vazio");
    no_value.attributes.erase(CKA_VALUE);
    token.objects.push_back(no_value);
    auto records = scan();
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());
    auto lines = log.lines();
    EXPECT_EQ(
        lines_containing(lines, "certificado sem keyUsage de assinatura; ignorado label=\"cifra\""),
        1u);
    EXPECT_EQ(lines_containing(lines, "DEBUG certificado ignorado: "), 1u);
    EXPECT_EQ(lines_containing(lines, "label=\"lixo\""), 1u);
    EXPECT_EQ(lines_containing(lines, "vazio"), 0u);
}

TEST_F(ScanFake, ObjectsReadBeforeAFailedReadStillLeaveTheirReasonsInOrder) {
    auto& token = fake.add_token(1);
    std::vector<std::string> expected;
    // Each object takes two reads, and 42 reads succeed, so the first 21 objects are fully read
    // and skipped.
    for (int at = 0; at < 40; ++at) {
        std::string label = "lixo-" + std::to_string(at);
        token.objects.push_back(certificate_object({0x30, 0x03, 0x02, 0x01, 0x00}, {}, label));
        if (at < 21)
            expected.push_back(label);
    }
    // Two reads per object: the 22nd object's first read fails, past a
    // whole batch of objects and inside the next.
    fake.force("C_GetAttributeValue", CKR_DEVICE_ERROR, 42);
    auto records = scan();
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());
    std::vector<std::string> skipped;  // labels in the order of their events
    std::size_t skipped_when_warned = 0;
    // skipped_when_warned records how many skip lines came before the WARN line.
    for (const std::string& line : log.lines()) {
        if (line.find("WARN") != std::string::npos)
            skipped_when_warned = skipped.size();
        if (line.find("DEBUG certificado ignorado: ") == std::string::npos)
            continue;
        // Adding 7 steps past the characters of label=" to the label's first byte, and the label
        // ends at the next quote.
        const std::size_t from = line.find("label=\"") + 7;
        skipped.push_back(line.substr(from, line.find('"', from) - from));
    }
    EXPECT_EQ(skipped, expected);
    EXPECT_EQ(skipped_when_warned, expected.size());  // the slot's failure comes after them
    EXPECT_EQ(lines_containing(log.lines(), "WARN"), 1u);
}

// One certificate on slots 5 and 6, scanned through two copies of the module, gives one record. It
// is the one from the first path's first slot, with that slot's token label and object label.
TEST_F(ScanFake, SameCertificateTwiceIsListedOnceWhereFirstFound) {
    fake.add_token(5, "Primeiro")
        .objects.push_back(certificate_object(test_certificate("ecpf.der"), {0x01}, "a"));
    fake.add_token(6, "Segundo")
        .objects.push_back(certificate_object(test_certificate("ecpf.der"), {0x02}, "b"));
    // Twice through the same module, as two modules that drive one token would.
    auto records = scan(2);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(where(records->front()).slot_id, 5u);
    EXPECT_EQ(where(records->front()).token_label, "Primeiro");
    EXPECT_EQ(where(records->front()).label, "a");
}

// Token labels are trimmed. In the object label each invalid byte becomes U+FFFD, encoded as EF BF
// BD, and the trailing space is gone too.
TEST_F(ScanFake, TokenLabelsAreTrimmedAndLabelBytesDecodedLossily) {
    fake.add_token(1, "   Token X   ")
        .objects.push_back(
            certificate_object(test_certificate("ecpf.der"), {}, std::string("r\xff\xfe ")));
    fake.add_token(2, std::string(32, ' '))
        .objects.push_back(certificate_object(test_certificate("ecnpj.der"), {}, "pj"));
    auto records = scan();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ(where((*records)[0]).token_label, "");  // EMPRESA sorts first
    EXPECT_EQ(where((*records)[1]).token_label, "Token X");
    EXPECT_EQ(where((*records)[1]).label, "r\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The listing's token information read passes and the later read for the label fails. The label
// stays empty, the slot is still scanned, and no WARN is logged.
TEST_F(ScanFake, UnreadableTokenLabelLeavesItEmptyAndTheSlotScanned) {
    fake.add_token(1, "Rotulo")
        .objects.push_back(certificate_object(test_certificate("ecpf.der"), {}, "pf"));
    fake.force("C_GetTokenInfo", CKR_GENERAL_ERROR, 1);  // the listing's read succeeds
    auto records = scan();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(where(records->front()).token_label, "");
    EXPECT_EQ(lines_containing(log.lines(), "WARN"), 0u);
}

// A reached token with nothing on it is an empty success, not NoToken.
TEST_F(ScanFake, ReachedTokenWithoutCertificatesIsAnEmptyList) {
    fake.add_token(1);
    auto records = scan();
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());
}

// Each slot gets one read-only session without login, closed after that slot.
TEST_F(ScanFake, ReadOnlySessionsWithoutLoginClosedAfterEachSlot) {
    fake.add_token(1);
    fake.add_token(2);
    ASSERT_TRUE(scan());
    const auto& record = fake.record();
    EXPECT_EQ(record.session_flags,
              (std::vector<CK_FLAGS>{CKF_SERIAL_SESSION, CKF_SERIAL_SESSION}));
    EXPECT_EQ(record.count("C_CloseSession"), 2u);
    EXPECT_EQ(record.count("C_Login"), 0u);
}

// The text listing's scan keeps less of each certificate but must list the
// same certificates, in the same order, with the same chains and events.
TEST_F(ScanFake, SummaryScanIsTheRecordScanSummarized) {
    using x509::testing::basic_constraints;
    using x509::testing::build_certificate;
    using x509::testing::simple_name;
    // A self-named CA with basic constraints marked true.
    x509::testing::CertificateSpec own_ca;
    own_ca.subject = own_ca.issuer = simple_name("AC Propria");
    own_ca.extensions = {basic_constraints(true)};
    x509::testing::CertificateSpec issued;
    issued.serial = {0x02};
    issued.issuer = simple_name("AC Propria");
    issued.subject = simple_name("EMITIDO:12345678909");
    // Named as the CA is, but self-signed: its chain stays empty.
    x509::testing::CertificateSpec self_signed;
    self_signed.serial = {0x03};
    self_signed.subject = self_signed.issuer = simple_name("AC Propria");

    // Slot 1 shows keys 01 and 04, so "oculto" (id 02) is dropped. "raiz" and "ac" are CAs.
    // "cifra" lacks signing usage, and "lixo" does not parse. Only "pf" is left from slot 1.
    auto& first = fake.add_token(1, "Primeiro");
    first.objects.push_back(private_key_object({0x01}));
    first.objects.push_back(private_key_object({0x04}));
    first.objects.push_back(certificate_object(test_certificate("ecpf.der"), {0x01}, "pf"));
    first.objects.push_back(certificate_object(test_certificate("ecnpj.der"), {0x02}, "oculto"));
    first.objects.push_back(certificate_object(test_certificate("root-ca.der"), {}, "raiz"));
    first.objects.push_back(
        certificate_object(test_certificate("key-encipherment-only.der"), {}, "cifra"));
    first.objects.push_back(certificate_object(test_certificate("intermediate-ca.der"), {}, "ac"));
    first.objects.push_back(certificate_object({0x30, 0x03, 0x02, 0x01, 0x00}, {}, "lixo"));
    // Slot 2 shows no keys. "ac propria" is a CA, and "pf de novo" repeats "pf", which was already
    // found first. That leaves "proprio", "emitido" and "bmp". "emitido" chains through its issuer
    // "ac propria", giving a chain length of 1.
    auto& second = fake.add_token(2, "Segundo");
    second.objects.push_back(certificate_object(build_certificate(self_signed), {}, "proprio"));
    second.objects.push_back(certificate_object(build_certificate(own_ca), {}, "ac propria"));
    second.objects.push_back(certificate_object(build_certificate(issued), {}, "emitido"));
    second.objects.push_back(certificate_object(test_certificate("bmp-cn.der"), {}, "bmp"));
    second.objects.push_back(certificate_object(test_certificate("ecpf.der"), {}, "pf de novo"));

    // The log lines without their time stamps.
    auto events = [this](std::size_t from) {
        std::vector<std::string> events;
        const auto lines = log.lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            events.push_back(lines[i].substr(lines[i].find(' ')));
        return events;
    };
    const auto paths = std::vector<std::filesystem::path>(2, fake.path());
    // Both scans go through two copies of the module path, so the duplicate rule and the
    // per-module events are covered.
    auto records = provider_from_paths(paths)->list_certificates();
    const auto record_events = events(0);
    auto summaries = provider_from_paths(paths)->list_certificate_summaries();
    ASSERT_TRUE(records);
    ASSERT_TRUE(summaries);
    EXPECT_EQ(*summaries, summarize(*records));
    // The summary scan must log exactly the same events, in the same order, as the record scan.
    EXPECT_EQ(events(record_events.size()), record_events);

    std::vector<std::string> listed;
    std::vector<std::size_t> chains;
    for (const auto& summary : *summaries) {
        listed.push_back(summary.label);
        chains.push_back(summary.chain_length);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"bmp", "proprio", "emitido", "pf"}));
    // Chains follow the listed order: bmp and self-signed proprio have none, emitido has its own
    // CA, and pf has intermediate and root.
    EXPECT_EQ(chains, (std::vector<std::size_t>{0, 0, 1, 2}));
    EXPECT_EQ(lines_containing(record_events, "DEBUG"), 6u);  // three objects, once per module
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
