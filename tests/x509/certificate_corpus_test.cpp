// Real ICP-Brasil CA certificates and the end-entity certificates of a test
// PKI shaped like ICP-Brasil's: each must parse with the fields its README
// describes, and the chains it names must be found.

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/x509/certificate.hpp"
#include "core/x509/chain.hpp"
#include "core/x509/time.hpp"
#include "tests/x509/files.hpp"

namespace tavrik_sign_core::x509 {
namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;

// Every case file is read from this directory, under the one that the TAVRIK_TEST_DATA_DIR macro
// names.
const fs::path kCorpus = fs::path(TAVRIK_TEST_DATA_DIR) / "icp-brasil";

// Expected values for one corpus file. Subject and issuer are comma-separated attribute text,
// validity is RFC 3339 UTC text, and the fingerprint is lowercase SHA-256 hex. The pointer fields
// do not own their text, so that text must outlive the case.
struct CorpusCase {
    const char* file;
    const char* subject;
    const char* issuer;
    const char* not_before;
    const char* not_after;
    bool is_ca;
    const char* fingerprint;
    // Left empty for the CA cases, which must report no identifiers at all.
    Map identifiers = {};
};

constexpr const char* kIti =
    "C=BR, O=ICP-Brasil, OU=Instituto Nacional de Tecnologia da Informacao - ITI, ";
constexpr const char* kCats = "C=BR, O=PKI Brazil, OU=PKI Ruler for All Cats, CN=";

// Builds the subject of one root generation: root("v5") gives the kIti prefix followed by
// "CN=Autoridade Certificadora Raiz Brasileira v5".
std::string root(const char* version) {
    return std::string(kIti) + "CN=Autoridade Certificadora Raiz Brasileira " + version;
}
// cats("Fulano de Tal") gives the kCats prefix ending in "CN=Fulano de Tal".
std::string cats(const char* cn) {
    return std::string(kCats) + cn;
}

// The names are function-local statics, built once, so the c_str pointers put into each case stay
// valid after the function returns and across every call.
std::vector<CorpusCase> corpus_cases() {
    static const std::string v2 = root("v2"), v5 = root("v5"), v6 = root("v6"), v7 = root("v7"),
                             v10 = root("v10"), v12 = root("v12");
    static const std::string rfb =
        "C=BR, O=ICP-Brasil, OU=Autoridade Certificadora Raiz Brasileira v5, CN=AC Secretaria da "
        "Receita Federal do Brasil v4";
    static const std::string jus =
        "C=BR, O=ICP-Brasil, OU=Autoridade Certificadora Raiz Brasileira v5, CN=Autoridade "
        "Certificadora da Justica v5";
    static const std::string g6 =
        "C=BR, O=ICP-Brasil, OU=Autoridade Certificadora Raiz Brasileira v2, CN=AC Certisign G6";
    static const std::string end_ca = cats("Common Name for All Cats End User CA");
    static const std::string inter_ca = cats("Common Name for All Cats Intermediate CA");
    static const std::string root_ca = cats("Common Name for All Cats Root CA");
    static const std::string fulano = cats("Fulano de Tal");
    static const std::string signer = cats("Yorick Flannagan");
    // Each root is its own issuer, which the self_signed check relies on. Only the two pkibr-test
    // leaves have is_ca false. The signer with empty otherNames still expects those keys, each
    // with an empty value, and has no cpf key.
    return {
        {"root-v2.cer", v2.c_str(), v2.c_str(), "2010-06-21T19:04:57Z", "2023-06-21T19:04:57Z",
         true, "fb47d92a9909fd4fa9bec02737543e1f3514ced747407a8d9cfa397b0915067c"},
        {"root-v5.crt", v5.c_str(), v5.c_str(), "2016-03-02T13:01:38Z", "2029-03-02T23:59:38Z",
         true, "caa53fc6091c6951887c976e378f6ef89aa6377c55d97b6475422b71ed7e9b17"},
        {"root-v6-ed448.crt", v6.c_str(), v6.c_str(), "2018-12-28T13:32:03Z",
         "2038-12-28T12:00:03Z", true,
         "3bdb9b509352f1d3d71c2bf64d9a38a4e6cebda27809d77f7ac476cbde6e314a"},
        {"root-v7.crt", v7.c_str(), v7.c_str(), "2018-12-28T13:47:35Z", "2038-12-28T12:00:35Z",
         true, "5657e70580eb678983f3ed7dfce091d84cae6549389a47fccda8d0e4dc2cf576"},
        {"root-v10.crt", v10.c_str(), v10.c_str(), "2019-07-01T19:15:59Z", "2032-07-01T12:00:59Z",
         true, "6e0bff069a26994c15de2c4888cc54af84882e5495b7fbf66be9ccffec7489f6"},
        {"root-v12.crt", v12.c_str(), v12.c_str(), "2024-10-22T14:41:24Z", "2037-10-22T12:00:24Z",
         true, "d8478e37ce19c690cf657381e68fe600e4e1a042536830f06847e03e554c4b01"},
        {"ac-rfb-v4.crt", rfb.c_str(), v5.c_str(), "2016-07-20T13:32:04Z", "2029-03-02T12:00:04Z",
         true, "2c7a8ad75458f7e2fe8d7f7884a585127e4f242bd5c3ebea499dacb630315e21"},
        {"ac-serpro-rfb-v5.crt",
         "C=BR, O=ICP-Brasil, OU=Secretaria da Receita Federal do Brasil - RFB, CN=Autoridade "
         "Certificadora SERPRORFBv5",
         rfb.c_str(), "2017-03-28T19:07:19Z", "2029-02-20T19:07:19Z", true,
         "b1e93a025411fed62316e99953d61446f1bc3c205f7d8a746c4d8149c24959ab"},
        {"ac-jus-v5.crt", jus.c_str(), v5.c_str(), "2016-10-19T12:18:21Z", "2029-03-02T12:00:21Z",
         true, "a517e77e9f362c6af120cf64f130d026d8064a595ede6c0caa3dc08559b85f56"},
        {"ac-certisign-jus-g6.cer",
         "C=BR, O=ICP-Brasil, OU=Autoridade Certificadora da Justica v5, OU=SMIME, CN=AC "
         "CERTISIGN-JUS G6",
         jus.c_str(), "2017-02-14T18:43:22Z", "2029-02-20T18:43:22Z", true,
         "27d1643ff97b4e80b23ffbd7cde72177f25327062b7acac3e9093c9f53005868"},
        {"ac-certisign-g6.cer", g6.c_str(), v2.c_str(), "2011-09-20T18:51:40Z",
         "2021-09-20T18:51:40Z", true,
         "87ff04ceb4942ff4363217cacd7800987fa2751d8081ac7eff612f7184d4b505"},
        {"ac-certisign-multipla-g5.cer",
         "C=BR, O=ICP-Brasil, OU=Certisign Certificadora Digital S.A., CN=AC Certisign Multipla G5",
         g6.c_str(), "2011-09-23T00:00:00Z", "2019-09-22T23:59:59Z", true,
         "8da1c72c6dff8e6b5c84f1b16a66e6684ccac6fcf58a1e98038454b3d66c8d15"},
        {"pkibr-test-pf-fulano.cer", fulano.c_str(), end_ca.c_str(), "2018-09-11T18:02:02Z",
         "2068-09-11T18:02:02Z", false,
         "d8a3ea292e94e2e38128760f3c38cdda45a421983d3b030fa1b600f3392de071",
         Map{{"cei", "000000000000"},
             {"cpf", "00000000000"},
             {"pf", "197504020000000000000000000000000000000000000DIKRJ"},
             {"titulo_eleitor", "0000000000001113333Rio de Janeiro RJ    "}}},
        {"pkibr-test-signer-empty-othernames.cer", signer.c_str(), end_ca.c_str(),
         "2018-09-11T21:13:10Z", "2068-09-11T21:13:10Z", false,
         "5cea099ef68482ed408ce89befb480135df4d8da1c64f3c1296c7de401e43f80",
         Map{{"cei", ""}, {"pf", ""}, {"titulo_eleitor", ""}}},
        {"pkibr-test-end-user-ca.cer", end_ca.c_str(), inter_ca.c_str(), "2018-09-11T17:29:45Z",
         "2118-09-09T17:29:45Z", true,
         "c9792d420f38b3402f410e03e6999754719f5069e6106b24ca34109fd800fae6"},
        {"pkibr-test-intermediate-ca.cer", inter_ca.c_str(), root_ca.c_str(),
         "2018-09-11T17:29:44Z", "2118-09-10T17:29:44Z", true,
         "6d9ce935cce13e94fdc5c9895cb66080a01ee469c28371c9ea46a28826244d98"},
        {"pkibr-test-root-ca.cer", root_ca.c_str(), root_ca.c_str(), "2018-09-11T17:29:43Z",
         "2118-09-11T17:29:43Z", true,
         "c38b1e889dcbe1295646383346b756180d87c2b042419271552850a1d9dd060a"},
    };
}

// Every serial here is positive, so OpenSSL's magnitude is the encoded value.
std::string serial_by_openssl(const Der& der) {
    // Reads the serial through OpenSSL, apart from parse_certificate, as the reference value.
    // d2i_X509 advances the pointer it is given, hence the separate cursor.
    const unsigned char* cursor = der.data();
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509), nullptr);
    char* hex = BN_bn2hex(number);
    std::string text = hex;
    OPENSSL_free(hex);
    BN_free(number);
    X509_free(x509);
    // The text is lowercased to match the parser's hex, then stripped of leading zeros. Capping
    // the erase at size-1 keeps one digit, so "0B" becomes "b" and "00" becomes "0".
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // BN_bn2hex writes whole bytes ("0B"); a zero stays "0".
    return text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
}

// Every expected subject and issuer ends with its CN attribute, so the text after the last "CN="
// is the expected common name.
std::string common_name_of(const std::string& text) {
    return text.substr(text.rfind("CN=") + 3);
}

TEST(CorpusCertificates, FieldsAgreeWithTheirDescription) {
    const auto cases = corpus_cases();
    // Fails if a case is added or removed without this count being updated.
    ASSERT_EQ(cases.size(), 17u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // SCOPED_TRACE above names the file in any failure from this iteration. The ASSERT ends
        // the whole test at the first file that does not parse.
        auto info = parse_certificate(testing::read_certificate(kCorpus / c.file));
        ASSERT_TRUE(info.has_value()) << fmt_agent_error(info.error());
        EXPECT_EQ(info->subject, c.subject);
        EXPECT_EQ(info->issuer, c.issuer);
        EXPECT_EQ(info->common_name, common_name_of(c.subject));
        EXPECT_EQ(info->name, info->common_name);  // no colon in these names
        EXPECT_EQ(info->issuer_common_name, common_name_of(c.issuer));
        EXPECT_EQ(format_rfc3339(info->not_before), c.not_before);
        EXPECT_EQ(format_rfc3339(info->not_after), c.not_after);
        EXPECT_EQ(info->fingerprint_sha256, c.fingerprint);
        EXPECT_EQ(info->is_ca, c.is_ca);
        // CAs assert only keyCertSign and cRLSign; the end entities sign.
        EXPECT_EQ(info->can_sign, !c.is_ca);
        // Self-signed is expected exactly when the subject text equals the issuer text, which
        // holds only for the roots.
        EXPECT_EQ(info->self_signed, std::string(c.subject) == c.issuer);
        EXPECT_EQ(info->identifiers, c.identifiers);
        // cpf must match the map's "cpf" entry when there is one and be empty otherwise, as for
        // the signer with empty otherNames.
        EXPECT_EQ(info->cpf, c.identifiers.contains("cpf") ? std::optional(c.identifiers.at("cpf"))
                                                           : std::nullopt);
        // No corpus certificate carries company identifiers, so all three must be absent.
        EXPECT_FALSE(info->cnpj || info->cpf_responsavel || info->nome_responsavel);
        // The file is read a second time so that OpenSSL sees the same bytes the parser did.
        EXPECT_EQ(info->serial_number_hex,
                  serial_by_openssl(testing::read_certificate(kCorpus / c.file)));
    }
}

// Builds a pool and one chain candidate from each CA file. It then checks that build_chain returns
// each leaf's listed issuers, from the nearest one to the root.
TEST(CorpusCertificates, ChainsAmongAllCas) {
    std::vector<ChainCandidate> candidates;
    auto pool = std::make_shared<CertificateChain::Pool>();
    for (const auto& c : corpus_cases()) {
        // End-entity certificates stay out of the pool, so none can appear as an issuer.
        if (!c.is_ca)
            continue;
        pool->push_back(testing::read_certificate(kCorpus / c.file));
        // The candidate is made from the copy the pool holds, and the same pool is later passed to
        // build_chain.
        auto candidate = make_chain_candidate(pool->back());
        ASSERT_TRUE(candidate.has_value()) << c.file;
        candidates.push_back(std::move(*candidate));
    }
    // Each expected chain lists issuers from the direct one up to the self-signed root and leaves
    // out the leaf. root-v12 is itself in the pool, yet its chain is empty.
    const std::vector<std::pair<const char*, std::vector<const char*>>> chains = {
        {"ac-certisign-multipla-g5.cer", {"ac-certisign-g6.cer", "root-v2.cer"}},
        {"ac-serpro-rfb-v5.crt", {"ac-rfb-v4.crt", "root-v5.crt"}},
        {"ac-certisign-jus-g6.cer", {"ac-jus-v5.crt", "root-v5.crt"}},
        {"pkibr-test-pf-fulano.cer",
         {"pkibr-test-end-user-ca.cer", "pkibr-test-intermediate-ca.cer",
          "pkibr-test-root-ca.cer"}},
        {"pkibr-test-signer-empty-othernames.cer",
         {"pkibr-test-end-user-ca.cer", "pkibr-test-intermediate-ca.cer",
          "pkibr-test-root-ca.cer"}},
        {"root-v12.crt", {}},
    };
    for (const auto& [leaf, issuers] : chains) {
        SCOPED_TRACE(leaf);
        auto info = parse_certificate(testing::read_certificate(kCorpus / leaf));
        ASSERT_TRUE(info.has_value());
        std::vector<Der> expected;
        for (const char* issuer : issuers)
            expected.push_back(testing::read_certificate(kCorpus / issuer));
        // The expected DER list is wrapped in a CertificateChain so that the whole result, order
        // included, is compared at once.
        EXPECT_EQ(build_chain(*info, candidates, pool), CertificateChain(expected));
    }
}

}  // namespace
}  // namespace tavrik_sign_core::x509
