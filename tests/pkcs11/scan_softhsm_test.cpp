// The scan against a real SoftHSM2 token: what a session without login shows.

#include <gtest/gtest.h>

#include "core/pkcs11/provider.hpp"
#include "core/pkcs11/records.hpp"
#include "tests/pkcs11/scan_support.hpp"
#include "tests/support/softhsm_token.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

using testing::test_certificate;
using testing::where;

// Resolves a file under the test data's certs directory. The tokens import certificates and keys
// from these paths, and test_certificate reads the same files to compare the scanned bytes.
std::filesystem::path cert_file(std::string_view name) {
    return std::filesystem::path(TAVRIK_TEST_DATA_DIR) / "certs" / name;
}

TEST(ScanSoftHsm, ListsTheLeavesOfEveryTokenWithTheirChains) {
    tavrik_test::SoftHsmTokens tokens;
    auto first = tokens.add_token("Token PF");
    auto second = tokens.add_token("Token PJ");
    tokens.import_certificate("Token PF", cert_file("ecpf.der"), "01", "Certificado PF");
    tokens.import_private_key("Token PF", cert_file("ecpf.key.pem"), "01", "Chave PF");
    tokens.import_certificate("Token PF", cert_file("intermediate-ca.der"), "", "AC");
    tokens.import_certificate("Token PF", cert_file("root-ca.der"), "", "Raiz");
    tokens.import_certificate("Token PJ", cert_file("ecnpj.der"), "a1b2", "Certificado PJ");
    // Called only once both tokens hold all their objects, and before the provider below is built
    // from tokens.module().
    tokens.use_in_this_process();

    auto records = provider_from_paths({tokens.module()})->list_certificates();
    ASSERT_TRUE(records) << fmt_agent_error(records.error());
    // Four certificates were imported but only two records are expected: the CA certificates,
    // imported with an empty identifier and no private key, are not listed on their own and appear
    // only in the PF chain.
    ASSERT_EQ(records->size(), 2u);

    // The expected order puts the second token's record first.
    const auto& pj = (*records)[0];
    EXPECT_EQ(pj.info.name, "EMPRESA EXEMPLO LTDA");
    EXPECT_EQ(pj.der, test_certificate("ecnpj.der"));
    EXPECT_TRUE(pj.chain_der.empty());  // its CAs live on the other token
    EXPECT_EQ(where(pj).slot_id, second);
    EXPECT_EQ(where(pj).token_label, "Token PJ");
    // The hex identifier "a1b2" given at import arrives as the two bytes 0xa1, 0xb2.
    EXPECT_EQ(where(pj).key_id, (std::vector<std::uint8_t>{0xa1, 0xb2}));

    const auto& pf = (*records)[1];
    EXPECT_EQ(pf.id, pf.info.fingerprint_sha256);
    EXPECT_EQ(pf.provider, "pkcs11");
    // The chain holds the intermediate, then the root, both taken from the same token as the leaf.
    EXPECT_EQ(pf.chain_der, x509::CertificateChain({test_certificate("intermediate-ca.der"),
                                                    test_certificate("root-ca.der")}));
    EXPECT_EQ(where(pf).module, tokens.module());
    EXPECT_EQ(where(pf).slot_id, first);
    EXPECT_EQ(where(pf).label, "Certificado PF");
    EXPECT_EQ(where(pf).key_id, std::vector<std::uint8_t>{0x01});
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
