// Signing on a real SoftHSM2 token: the signature verifies with OpenSSL
// against the certificate's key, the raw-RSA fallback gives the same bytes,
// and a wrong PIN is reported without leaving the token logged in or a
// session open.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/pkcs11/key_choice.hpp"
#include "core/pkcs11/login.hpp"
#include "core/pkcs11/provider.hpp"
#include "core/pkcs11/secret_pin.hpp"
#include "core/pkcs11/session.hpp"
#include "core/pkcs11/sign.hpp"
#include "tests/pkcs11/signing_fixtures.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/softhsm_token.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

using testing::Bytes;
using ::testing::Contains;
using ::testing::HasSubstr;

const std::filesystem::path kCerts = std::filesystem::path(TAVRIK_TEST_DATA_DIR) / "certs";
const Bytes kData = {'p', 'e', 'd', 'i', 'd', 'o', ' ', '4', '2'};
// CK_STATE of a read-only session of an application that is not logged in.
constexpr CK_STATE kReadOnlyPublicSession = 0;

// One token with the test certificate and its key, shared by the tests of
// this program: SoftHSM2 reads its configuration once per process.
class SoftHsmSigning : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tokens_ = std::make_unique<tavrik_test::SoftHsmTokens>();
        tokens_->use_in_this_process();
        slot_ = tokens_->add_token("Assinatura");
        tokens_->import_certificate("Assinatura", kCerts / "ecpf.der", "a1", "Fulano");
        tokens_->import_private_key("Assinatura", kCerts / "ecpf.key.pem", "a1", "Fulano");
        provider_ = provider_from_paths({tokens_->module()});
    }
    static void TearDownTestSuite() {
        provider_.reset();
        tokens_.reset();
    }

    static CertificateRecord record(Bytes key_id = {0xa1}) {
        return testing::record_for(testing::rsa_certificate(), tokens_->module(), slot_,
                                   std::move(key_id));
    }
    static Result<Bytes> sign(const CertificateRecord& record, std::string_view pin,
                              const Bytes& data = kData) {
        SecretPin secret(pin);
        return provider_->sign_with_token(record, secret, data);
    }
    static SharedModule module() { return *provider_->open_module(tokens_->module()); }

    static std::unique_ptr<tavrik_test::SoftHsmTokens> tokens_;
    static std::shared_ptr<Pkcs11Provider> provider_;
    static std::uint64_t slot_;
};

std::unique_ptr<tavrik_test::SoftHsmTokens> SoftHsmSigning::tokens_;
std::shared_ptr<Pkcs11Provider> SoftHsmSigning::provider_;
std::uint64_t SoftHsmSigning::slot_ = 0;

bool verifies(const Bytes& certificate_der, const Bytes& data, const Bytes& signature) {
    const unsigned char* in = certificate_der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &in, static_cast<long>(certificate_der.size())), X509_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    return certificate && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr,
                                X509_get0_pubkey(certificate.get())) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(),
                            data.size()) == 1;
}

TEST_F(SoftHsmSigning, SignatureVerifiesWithTheCertificateKey) {
    tavrik_test::LogCapture log;
    // With and without the identifier: the modulus finds the key too.
    for (const Bytes& key_id : {Bytes{0xa1}, Bytes{0x55}}) {
        auto signature = sign(record(key_id), tavrik_test::kSoftHsmUserPin);

        ASSERT_TRUE(signature.has_value()) << fmt_agent_error(signature.error());
        EXPECT_EQ(signature->size(), 256u);
        EXPECT_TRUE(verifies(testing::rsa_certificate(), kData, *signature));
        Bytes other = kData;
        other.back() ^= 1;
        EXPECT_FALSE(verifies(testing::rsa_certificate(), other, *signature));
    }
    EXPECT_THAT(log.lines(),
                Contains(HasSubstr("assinatura produzida cert=FULANO DE TAL bytes=9\n")));
}

// An empty text is signed as empty bytes, as other tools sign an empty file.
TEST_F(SoftHsmSigning, EmptyDataIsSignedToo) {
    auto signature = sign(record(), tavrik_test::kSoftHsmUserPin, Bytes{});

    ASSERT_TRUE(signature.has_value()) << fmt_agent_error(signature.error());
    EXPECT_EQ(signature->size(), 256u);
    EXPECT_TRUE(verifies(testing::rsa_certificate(), Bytes{}, *signature));
    EXPECT_FALSE(verifies(testing::rsa_certificate(), Bytes{0x00}, *signature));
}

// What a token without CKM_SHA256_RSA_PKCS is given instead, signed here on
// the same token with CKM_RSA_PKCS, equals the token's own SHA-256 signature.
TEST_F(SoftHsmSigning, RawRsaOverTheDigestInfoGivesTheSameSignature) {
    auto hashed_by_token = sign(record(), tavrik_test::kSoftHsmUserPin);
    ASSERT_TRUE(hashed_by_token.has_value()) << fmt_agent_error(hashed_by_token.error());

    auto session = Session::open(module(), static_cast<CK_SLOT_ID>(slot_));
    ASSERT_TRUE(session.has_value());
    LoginScope login(session->module(), session->handle());
    SecretPin pin(std::string_view(tavrik_test::kSoftHsmUserPin));
    ASSERT_TRUE(login.log_in(pin, session->slot()).has_value());
    auto key = choose_private_key(*session, Bytes{0xa1}, testing::rsa_certificate());
    ASSERT_TRUE(key.has_value());
    auto info = sha256_digest_info(kData);
    CK_MECHANISM raw_rsa{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_TRUE(session->module().call(fn::C_SignInit, session->handle(), &raw_rsa, *key));
    Bytes signature(512);
    auto length = static_cast<CK_ULONG>(signature.size());
    ASSERT_TRUE(session->module().call(fn::C_Sign, session->handle(), info.data(),
                                       static_cast<CK_ULONG>(info.size()), signature.data(),
                                       &length));
    signature.resize(length);

    EXPECT_EQ(signature, *hashed_by_token);
}

TEST_F(SoftHsmSigning, WrongPinIsIncorrectAndLeavesNothingOpen) {
    // A session of our own sees the application's login state, which the
    // token shares between all sessions.
    auto watcher = Session::open(module(), static_cast<CK_SLOT_ID>(slot_));
    ASSERT_TRUE(watcher.has_value());
    auto state = [&] {
        CK_SESSION_INFO info{};
        EXPECT_TRUE(watcher->module().call(fn::C_GetSessionInfo, watcher->handle(), &info));
        return info.state;
    };
    auto sessions = [&] {
        CK_TOKEN_INFO info{};
        EXPECT_TRUE(watcher->module().call(fn::C_GetTokenInfo, watcher->slot(), &info));
        return info.ulSessionCount;
    };
    const CK_ULONG before = sessions();

    auto wrong = sign(record(), "9999");
    ASSERT_FALSE(wrong.has_value());
    ASSERT_TRUE(wrong.error().is<err::PinIncorrect>()) << fmt_agent_error(wrong.error());
    EXPECT_FALSE(wrong.error().get<err::PinIncorrect>()->final_try);
    EXPECT_EQ(sessions(), before);
    EXPECT_EQ(state(), kReadOnlyPublicSession);

    // A good PIN afterwards signs, and logs out again when done.
    auto right = sign(record(), tavrik_test::kSoftHsmUserPin);
    ASSERT_TRUE(right.has_value()) << fmt_agent_error(right.error());
    EXPECT_EQ(sessions(), before);
    EXPECT_EQ(state(), kReadOnlyPublicSession);
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
