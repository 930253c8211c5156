// Signing on the token against the fake module: the login outcomes, the key
// choice, the mechanism fallback, the checks before any session, the lock
// between signings and what becomes of the PIN.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/pkcs11/provider.hpp"
#include "core/pkcs11/secret_pin.hpp"
#include "core/pkcs11/sign.hpp"
#include "tests/fake_pkcs11/fake_control.hpp"
#include "tests/pkcs11/signing_fixtures.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/memory_mapping.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tavrik_sign_core::pkcs11 {
namespace {

using fake_pkcs11::FakeModule;
using fake_pkcs11::private_key_object;
using tavrik_test::LogCapture;
using testing::Bytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The slot id under which every FakeToken adds its token, and which every default record points
// at.
constexpr CK_SLOT_ID kSlot = 3;
// CKA_ID given to the default private key and to each default record, so the key is found by its
// identifier.
const Bytes kKeyId = {0x01, 0x02};
// Nine bytes to sign; since the fake's signature is the data itself, a successful signature equals
// kData, and the log reports bytes=9.
const Bytes kData = {'d', 'o', 'c', 'u', 'm', 'e', 'n', 't', 'o'};

// The handle the fake gives the n-th object of the only slot.
CK_OBJECT_HANDLE key_handle(std::size_t n) {
    return fake_pkcs11::object_handle(0, n);
}

// Prepends a 0x00 byte, the form a modulus takes as a positive DER integer whose top bit is set;
// the key choice must still match such a modulus to the certificate's.
Bytes with_leading_zero(Bytes modulus) {
    modulus.insert(modulus.begin(), 0x00);
    return modulus;
}

// One fake token in slot kSlot, reached through a provider of its own.
struct FakeToken {
    // Members initialise in declaration order: the fake must exist before its token is added and
    // before the provider takes its path.
    FakeModule fake{TAVRIK_FAKE_PKCS11_MODULE};
    fake_pkcs11::Token& token = fake.add_token(kSlot);
    // The provider is built before the tests push objects onto the token, so objects added
    // afterwards must still be seen when signing.
    std::shared_ptr<Pkcs11Provider> provider = provider_from_paths({fake.path()});

    // A record for this fake's module and slot kSlot; by default it holds the RSA test certificate
    // and kKeyId.
    CertificateRecord record(Bytes der = testing::rsa_certificate(), Bytes key_id = kKeyId) {
        return testing::record_for(std::move(der), fake.path(), kSlot, std::move(key_id));
    }
    // Signs with the default PIN "1234" and kData unless told otherwise, returning the provider's
    // result unchanged.
    Result<std::vector<std::uint8_t>> sign(const CertificateRecord& record,
                                           std::string_view pin = "1234",
                                           const Bytes& data = kData) {
        // The PIN reaches the provider only as a SecretPin, built afresh for each call.
        SecretPin secret(pin);
        return provider->sign_with_token(record, secret, data);
    }
    const fake_pkcs11::Record& calls() const { return fake.record(); }
};

TEST(SignOnFakeToken, LogsInSignsWithSha256RsaAndEndsTheSession) {
    LogCapture log;
    FakeToken t;
    t.token.objects.push_back(private_key_object(kKeyId));

    auto signature = t.sign(t.record());

    ASSERT_TRUE(signature.has_value()) << fmt_agent_error(signature.error());
    // The fake's signature is the signed data itself.
    EXPECT_EQ(*signature, kData);
    ASSERT_EQ(t.calls().signatures.size(), 1u);
    // The combined SHA-256 RSA mechanism is used whenever the token offers it.
    EXPECT_EQ(t.calls().signatures[0].mechanism, CKM_SHA256_RSA_PKCS);
    EXPECT_EQ(t.calls().signatures[0].key, key_handle(0));
    // Exactly one session is opened, with CKF_SERIAL_SESSION alone and no CKF_RW_SESSION.
    EXPECT_THAT(t.calls().session_flags, ElementsAre(CKF_SERIAL_SESSION));
    // Two C_Sign calls: the first asks for the signature length, the second fills a buffer of that
    // length.
    EXPECT_EQ(t.calls().count("C_Sign"), 2u);
    EXPECT_EQ(t.calls().count("C_Logout"), 1u);
    EXPECT_EQ(t.calls().count("C_CloseSession"), 1u);
    // Closing the session is the last call made, after the logout.
    EXPECT_EQ(t.calls().calls.back(), "C_CloseSession");
    EXPECT_THAT(log.lines(),
                Contains(HasSubstr("assinatura produzida cert=FULANO DE TAL bytes=9\n")));
}

TEST(SignOnFakeToken, AlreadyLoggedInSignsAndStillLogsOut) {
    FakeToken t;
    t.token.objects.push_back(private_key_object(kKeyId));
    // The slot already counts as logged in before signing starts; the signing still succeeds, and
    // the logout still runs and clears that state.
    t.fake.state().runtime.logged_in.insert(kSlot);

    auto signature = t.sign(t.record());

    ASSERT_TRUE(signature.has_value()) << fmt_agent_error(signature.error());
    EXPECT_EQ(t.calls().count("C_Logout"), 1u);
    EXPECT_FALSE(t.fake.state().runtime.logged_in.contains(kSlot));
}

// One login failure: setup changes the token before signing, pin is what is typed, and check
// inspects the resulting error.
struct LoginCase {
    const char* name;
    std::function<void(FakeToken&)> setup;
    std::string pin;
    std::function<void(const AgentError&)> check;
};

// Lets gtest print a case by its name alone, since the std::function members cannot be printed.
void PrintTo(const LoginCase& c, std::ostream* out) {
    *out << c.name;
}

class LoginFailure : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginFailure, EndsTheSessionWithoutSigning) {
    const LoginCase& c = GetParam();
    LogCapture log;
    FakeToken t;
    t.token.objects.push_back(private_key_object(kKeyId));
    c.setup(t);

    auto signature = t.sign(t.record(), c.pin);

    ASSERT_FALSE(signature.has_value());
    c.check(signature.error());
    // Neither the key search nor the signing starts after a failed login.
    EXPECT_EQ(t.calls().count("C_SignInit"), 0u);
    EXPECT_EQ(t.calls().count("C_FindObjectsInit"), 0u);
    const auto& calls = t.calls().calls;
    ASSERT_GE(calls.size(), 2u);
    // Whatever the failure, the last two calls are the logout, then the session close.
    EXPECT_THAT(std::vector(calls.end() - 2, calls.end()),
                ElementsAre("C_Logout", "C_CloseSession"));
    EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("assinatura produzida"))));
}

// Requires a PinIncorrect error whose final_try matches; ASSERT stops the helper before get is
// used on another error kind.
void expect_pin_incorrect(const AgentError& error, bool final_try) {
    ASSERT_TRUE(error.is<err::PinIncorrect>()) << fmt_agent_error(error);
    EXPECT_EQ(error.get<err::PinIncorrect>()->final_try, final_try);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginFailure,
    ::testing::Values(
        LoginCase{"WrongPin", [](FakeToken&) {}, "0000",
                  [](const AgentError& e) { expect_pin_incorrect(e, false); }},
        LoginCase{"WrongPinOnFinalTry",
                  [](FakeToken& t) { t.token.flags |= CKF_USER_PIN_FINAL_TRY; }, "0000",
                  [](const AgentError& e) {
                      expect_pin_incorrect(e, true);
                      // The final-try warning is part of the formatted message shown to the user.
                      EXPECT_THAT(fmt_agent_error(e),
                                  HasSubstr(" — atenção: última tentativa antes do bloqueio"));
                  }},
        // The slot check reads the token information once; the re-read fails.
        LoginCase{"WrongPinFinalTryUnreadable",
                  [](FakeToken& t) {
                      t.token.flags |= CKF_USER_PIN_FINAL_TRY;
                      // With the final-try flag unreadable on the second read, the error falls
                      // back to final_try false rather than failing in some other way.
                      t.fake.force("C_GetTokenInfo", CKR_DEVICE_ERROR, 1);
                  },
                  "0000", [](const AgentError& e) { expect_pin_incorrect(e, false); }},
        LoginCase{"PinLocked", [](FakeToken& t) { t.token.flags |= CKF_USER_PIN_LOCKED; }, "1234",
                  [](const AgentError& e) { EXPECT_TRUE(e.is<err::PinLocked>()); }},
        LoginCase{"OtherFailureNamesLogin",
                  [](FakeToken& t) { t.fake.force("C_Login", CKR_PIN_LEN_RANGE); }, "1234",
                  [](const AgentError& e) {
                      ASSERT_TRUE(e.is<err::Pkcs11>()) << fmt_agent_error(e);
                      // A login failure other than a wrong or locked PIN is a PKCS#11 error named
                      // after the function without its C_ prefix.
                      EXPECT_EQ(e.get<err::Pkcs11>()->function, "Login");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// One key-choice case: which certificate the record carries, its key identifier, the keys on the
// token and the index of the key expected to sign.
struct KeyChoiceCase {
    const char* name;
    bool ec_certificate;
    // Most cases use identifiers that match no key, so the modulus or single-key rule must decide.
    Bytes key_id;
    // Builds the token's private keys from the certificate's modulus.
    std::function<std::vector<fake_pkcs11::Object>(const Bytes& modulus)> keys;
    std::optional<std::size_t> chosen;  // empty: NoPrivateKey
};

void PrintTo(const KeyChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class KeyChoice : public ::testing::TestWithParam<KeyChoiceCase> {};

TEST_P(KeyChoice, SignsWithTheKeyTheRulesPick) {
    const KeyChoiceCase& c = GetParam();
    FakeToken t;
    Bytes der = c.ec_certificate ? testing::ec_certificate() : testing::rsa_certificate();
    // The keys always carry the RSA certificate's modulus, even in the EC cases, where a modulus
    // cannot match.
    const Bytes modulus = testing::openssl_rsa_modulus(testing::rsa_certificate());
    t.token.objects = c.keys(modulus);

    auto signature = t.sign(t.record(der, c.key_id));

    if (!c.chosen) {
        ASSERT_FALSE(signature.has_value());
        EXPECT_TRUE(signature.error().is<err::NoPrivateKey>())
            << fmt_agent_error(signature.error());
        EXPECT_EQ(t.calls().count("C_SignInit"), 0u);
        // Even when no key is chosen, the session is still logged out.
        EXPECT_EQ(t.calls().count("C_Logout"), 1u);
        return;
    }
    ASSERT_TRUE(signature.has_value()) << fmt_agent_error(signature.error());
    ASSERT_EQ(t.calls().signatures.size(), 1u);
    EXPECT_EQ(t.calls().signatures[0].key, key_handle(*c.chosen));
}

// Either way the key's modulus cannot be read: a sensitive attribute is withheld by the token,
// while an erased one is missing altogether.
fake_pkcs11::Object key_with_unreadable_modulus(Bytes id, bool sensitive) {
    auto key = private_key_object(std::move(id), {0x01});
    if (sensitive)
        key.sensitive.insert(CKA_MODULUS);
    else
        key.attributes.erase(CKA_MODULUS);
    return key;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyChoice,
    ::testing::Values(
        // The first key found by identifier wins, whatever its modulus says.
        KeyChoiceCase{"ByIdFirstOfTwo", false, kKeyId,
                      [](const Bytes& m) {
                          // Index 1 is expected: the first key carrying kKeyId, although index 2
                          // has both the id and the matching modulus and index 0 has the modulus
                          // under another id.
                          return std::vector{private_key_object({0x09}, m),
                                             private_key_object(kKeyId, {0x05}),
                                             private_key_object(kKeyId, m)};
                      },
                      1},
        KeyChoiceCase{"ByModulusWithLeadingZero",
                      false,
                      {0x77},
                      [](const Bytes& m) {
                          Bytes other = m;
                          // Flipping the lowest bit gives a modulus of the same length that
                          // differs only in its last byte.
                          other.back() ^= 0x01;
                          // No key has id 0x77, so the modulus decides: index 0 differs, index 1's
                          // modulus is withheld and is passed over, and index 2 matches once its
                          // leading zero is stripped.
                          return std::vector{private_key_object({0x01}, other),
                                             key_with_unreadable_modulus({0x02}, true),
                                             private_key_object({0x03}, with_leading_zero(m))};
                      },
                      2},
        // A modulus that only matches once the certificate's zeros are also stripped
        // must not match a shorter number.
        KeyChoiceCase{"ModulusPrefixIsNoMatch",
                      false,
                      {},
                      [](const Bytes& m) {
                          // The same leading bytes minus the last one: a different number, so
                          // neither of the two keys matches and none is chosen.
                          Bytes shorter(m.begin(), m.end() - 1);
                          return std::vector{private_key_object({0x01}, shorter),
                                             private_key_object({0x02}, {0x05})};
                      },
                      std::nullopt},
        KeyChoiceCase{
            "SingleKeyWithUnreadableModulus",
            false,
            {},
            [](const Bytes&) { return std::vector{key_with_unreadable_modulus({0x01}, false)}; },
            0},
        KeyChoiceCase{"TwoKeysWithUnreadableModulus",
                      false,
                      {},
                      [](const Bytes&) {
                          // A single key whose modulus cannot be read is used, as the case before
                          // shows; with two such keys nothing singles one out, so NoPrivateKey.
                          return std::vector{key_with_unreadable_modulus({0x01}, false),
                                             key_with_unreadable_modulus({0x02}, true)};
                      },
                      std::nullopt},
        KeyChoiceCase{"NoKeyAtAll", false, kKeyId,
                      [](const Bytes&) { return std::vector<fake_pkcs11::Object>{}; },
                      std::nullopt},
        KeyChoiceCase{"EcCertificateSingleKey",
                      true,
                      {0x77},
                      [](const Bytes& m) { return std::vector{private_key_object({0x01}, m)}; },
                      0},
        KeyChoiceCase{
            "EcCertificateTwoKeys",
            true,
            {0x77},
            [](const Bytes& m) {
                // For an EC certificate no modulus is compared: a single key is used, but two keys
                // with no identifier match leave no choice.
                return std::vector{private_key_object({0x01}, m), private_key_object({0x02}, m)};
            },
            std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignOnFakeToken, KeySearchFailureIsMapped) {
    FakeToken t;
    t.token.objects.push_back(private_key_object(kKeyId));
    // Every C_FindObjects fails; the search is still ended with C_FindObjectsFinal, and the
    // session is logged out.
    t.fake.force("C_FindObjects", CKR_DEVICE_ERROR);

    auto signature = t.sign(t.record());

    ASSERT_FALSE(signature.has_value());
    ASSERT_TRUE(signature.error().is<err::Pkcs11>()) << fmt_agent_error(signature.error());
    // The error names the function without its C_ prefix.
    EXPECT_EQ(signature.error().get<err::Pkcs11>()->function, "FindObjects");
    EXPECT_EQ(t.calls().count("C_FindObjectsFinal"), 1u);
    EXPECT_EQ(t.calls().count("C_Logout"), 1u);
}

// Logged when the token lacks the combined mechanism and the digest is computed locally.
constexpr const char* kFallbackWarning =
    "token sem CKM_SHA256_RSA_PKCS; usando SHA-256 local + CKM_RSA_PKCS";

TEST(SignOnFakeToken, WithoutSha256RsaSignsTheDigestInfoWithRawRsa) {
    LogCapture log;
    FakeToken t;
    // Only raw PKCS#1 RSA is offered, so the provider hashes the data itself and sends the
    // DigestInfo.
    t.token.mechanisms = {CKM_RSA_PKCS};
    t.token.objects.push_back(private_key_object(kKeyId));

    auto signature = t.sign(t.record());

    ASSERT_TRUE(signature.has_value()) << fmt_agent_error(signature.error());
    ASSERT_EQ(t.calls().signatures.size(), 1u);
    EXPECT_EQ(t.calls().signatures[0].mechanism, CKM_RSA_PKCS);
    EXPECT_EQ(t.calls().signatures[0].key, key_handle(0));
    // What the token signs is the DER DigestInfo of SHA-256 over kData, compared with the one
    // OpenSSL builds.
    EXPECT_EQ(t.calls().signatures[0].data, testing::openssl_sha256_digest_info(kData));
    EXPECT_EQ(t.calls().signatures[0].data.size(), kSha256DigestInfoSize);
    // Two C_SignInit calls: the combined mechanism is tried first and refused, then CKM_RSA_PKCS
    // is used.
    EXPECT_EQ(t.calls().count("C_SignInit"), 2u);
    EXPECT_THAT(log.lines(), Contains(HasSubstr(kFallbackWarning)));
    // The event counts the data given, not what the token signed.
    EXPECT_THAT(log.lines(), Contains(HasSubstr("bytes=9\n")));
}

TEST(SignOnFakeToken, SigningFailuresAreMappedAndOnlyMechanismInvalidFallsBack) {
    struct Case {
        const char* function;
        CK_RV rv;
        std::size_t sign_inits;  // two when the fallback was tried
        bool warned;
    };
    // A key refused at SignInit or a device error from Sign ends the signing at once. Only
    // CKR_MECHANISM_INVALID from C_Sign leads to a raw RSA try, and the forced error then fails
    // that try as well.
    for (const Case& c : {Case{"C_SignInit", CKR_KEY_FUNCTION_NOT_PERMITTED, 1, false},
                          Case{"C_Sign", CKR_DEVICE_ERROR, 1, false},
                          Case{"C_Sign", CKR_MECHANISM_INVALID, 2, true}}) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.rv));
        LogCapture log;
        FakeToken t;
        t.token.objects.push_back(private_key_object(kKeyId));
        t.fake.force(c.function, c.rv);

        auto signature = t.sign(t.record());

        ASSERT_FALSE(signature.has_value());
        ASSERT_TRUE(signature.error().is<err::Pkcs11>()) << fmt_agent_error(signature.error());
        EXPECT_EQ(signature.error().get<err::Pkcs11>()->function,
                  std::string_view(c.function).substr(2));
        EXPECT_EQ(t.calls().count("C_SignInit"), c.sign_inits);
        // The fallback warning is logged exactly when the fallback ran.
        EXPECT_EQ(!c.warned, std::ranges::none_of(log.lines(), [](const std::string& line) {
            return line.find(kFallbackWarning) != std::string::npos;
        }));
        EXPECT_EQ(t.calls().count("C_Logout"), 1u);
        EXPECT_EQ(t.calls().count("C_CloseSession"), 1u);
    }
}

// No bytes, or more than any key could make (a faulty driver's length, which
// no buffer is set aside for).
TEST(SignOnFakeToken, SignatureOfNoBytesOrBeyondAnyKeyIsAFailedSign) {
    for (bool beyond : {false, true}) {
        SCOPED_TRACE(beyond);
        LogCapture log;
        FakeToken t;
        // With beyond set, the first C_Sign announces a length of 2^40 bytes; otherwise the token
        // returns signatures of zero bytes.
        if (beyond)
            t.token.announced_signature_length = CK_ULONG(1) << 40;
        else
            t.token.empty_signatures = true;
        t.token.objects.push_back(private_key_object(kKeyId));

        auto signature = t.sign(t.record());

        ASSERT_FALSE(signature.has_value());
        ASSERT_TRUE(signature.error().is<err::Pkcs11>()) << fmt_agent_error(signature.error());
        EXPECT_EQ(signature.error().get<err::Pkcs11>()->function, "Sign");
        // Both cases are reported as CKR_FUNCTION_FAILED on Sign, whatever the token itself
        // returned.
        EXPECT_EQ(signature.error().get<err::Pkcs11>()->detail,
                  pkcs11_rv_detail(CKR_FUNCTION_FAILED));
        // A second C_Sign with no buffer would only ask for the length again.
        EXPECT_EQ(t.calls().count("C_Sign"), 1u);
        EXPECT_EQ(t.calls().count("C_Logout"), 1u);
        EXPECT_EQ(t.calls().count("C_CloseSession"), 1u);
        EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("assinatura produzida"))));
    }
}

// The second C_Sign: a length beyond the buffer it was given is a failed
// C_Sign; a "buffer too small" is retried once with the length it reports.
TEST(SignOnFakeToken, SecondSignatureLengthIsHeldToTheBufferGiven) {
    struct Case {
        const char* what;
        std::optional<CK_ULONG> reported;
        std::size_t too_small;
        std::optional<CK_RV> failure;  // none: signed
        std::size_t sign_calls;
    };
    // Traced: with the true length announced (9) but 10 reported on the second call, Sign fails
    // after two calls. With 1 announced, "too small" and then success takes three calls. "Too
    // small" twice fails after the third call with no fourth.
    const Case cases[] = {
        {"longer than the buffer", kData.size() + 1, 0, CKR_FUNCTION_FAILED, 2},
        {"too small once, then signed", std::nullopt, 1, std::nullopt, 3},
        {"too small twice", std::nullopt, 2, CKR_BUFFER_TOO_SMALL, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        FakeToken t;
        // The first call announces one byte, so the second call gets a one-byte buffer.
        t.token.announced_signature_length = 1;  // the first call says too little
        if (c.reported) {
            // The first case announces the true length, so only the second call's reported length
            // is wrong.
            t.token.announced_signature_length.reset();
            t.token.reported_signature_length = c.reported;
        }
        t.token.too_small_signs = c.too_small;
        t.token.objects.push_back(private_key_object(kKeyId));

        auto signature = t.sign(t.record());

        EXPECT_EQ(t.calls().count("C_Sign"), c.sign_calls);
        EXPECT_EQ(t.calls().count("C_Logout"), 1u);
        if (!c.failure) {
            ASSERT_TRUE(signature.has_value()) << fmt_agent_error(signature.error());
            EXPECT_EQ(*signature, kData);  // the fake's signature is the data
            continue;
        }
        ASSERT_FALSE(signature.has_value());
        ASSERT_TRUE(signature.error().is<err::Pkcs11>()) << fmt_agent_error(signature.error());
        EXPECT_EQ(signature.error().get<err::Pkcs11>()->function, "Sign");
        EXPECT_EQ(signature.error().get<err::Pkcs11>()->detail, pkcs11_rv_detail(*c.failure));
        EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("assinatura produzida"))));
    }
}

TEST(SignOnFakeToken, FailuresBeforeTheSessionOpenNothingToClose) {
    struct Case {
        const char* name;
        std::function<void(FakeToken&, CertificateRecord&)> setup;
        std::function<bool(const AgentError&)> expected;
    };
    auto removed = [](const AgentError& e) { return e.is<err::TokenRemoved>(); };
    const Case cases[] = {
        {"module fails to load",
         [](FakeToken&, CertificateRecord& r) {
             // A path that cannot be loaded fails before any slot is looked at.
             std::get<Pkcs11KeyLocation>(r.location).module = "no-such-module.so";
         },
         [](const AgentError& e) { return e.is<err::ModuleLoad>(); }},
        {"token pulled out since the scan",
         [](FakeToken& t, CertificateRecord&) { t.fake.config().slots[0].token.reset(); }, removed},
        {"slot listing reports the device gone",
         [](FakeToken& t, CertificateRecord&) {
             // A device reported removed during slot listing maps to TokenRemoved, like a token
             // taken out of its slot.
             t.fake.force("C_GetSlotList", CKR_DEVICE_REMOVED);
         },
         removed},
        {"session cannot be opened",
         [](FakeToken& t, CertificateRecord&) {
             // A missing token at session open is also TokenRemoved.
             t.fake.force("C_OpenSession", CKR_TOKEN_NOT_PRESENT);
         },
         removed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeToken t;
        t.token.objects.push_back(private_key_object(kKeyId));
        auto record = t.record();
        c.setup(t, record);

        auto signature = t.sign(record);

        ASSERT_FALSE(signature.has_value());
        EXPECT_TRUE(c.expected(signature.error())) << fmt_agent_error(signature.error());
        // No session was opened, so neither a login, a logout nor a close is attempted.
        EXPECT_EQ(t.calls().count("C_Login"), 0u);
        EXPECT_EQ(t.calls().count("C_Logout"), 0u);
        EXPECT_EQ(t.calls().count("C_CloseSession"), 0u);
    }
}

TEST(SignOnFakeToken, TwoSigningsThroughOneProviderRunOneAfterTheOther) {
    FakeToken t;
    t.token.objects.push_back(private_key_object(kKeyId));
    // A slow login leaves room for the other thread to open its session, were
    // the signings not kept apart.
    t.fake.config().login_delay = std::chrono::milliseconds(100);
    const auto record = t.record();

    // Both results start as failures, so a thread that never assigned its result fails the
    // assertions.
    Result<std::vector<std::uint8_t>> first = fail(err::NoToken{});
    Result<std::vector<std::uint8_t>> second = fail(err::NoToken{});
    std::thread a([&] { first = t.sign(record); });
    std::thread b([&] { second = t.sign(record); });
    a.join();
    b.join();

    ASSERT_TRUE(first.has_value()) << fmt_agent_error(first.error());
    ASSERT_TRUE(second.has_value()) << fmt_agent_error(second.error());
    std::vector<std::string> session_calls;
    for (const auto& call : t.calls().calls) {
        if (call == "C_OpenSession" || call == "C_CloseSession")
            session_calls.push_back(call);
    }
    // The sessions never overlap: each open is followed by its close before the other thread
    // opens.
    EXPECT_THAT(session_calls,
                ElementsAre("C_OpenSession", "C_CloseSession", "C_OpenSession", "C_CloseSession"));
}

TEST(SignOnFakeToken, PinReachesOnlyTheLoginAndNeverALogLine) {
    // Non-ASCII bytes too: the login gets the UTF-8 text unchanged.
    const std::string pin = "7319-çã-pin";
    LogCapture log;
    FakeToken t;
    // The token accepts only this PIN, so the first signing succeeds and the one with "x" appended
    // is refused.
    t.token.user_pin = pin;
    t.token.objects.push_back(private_key_object(kKeyId));
    const auto record = t.record();

    auto good = t.sign(record, pin);
    auto wrong = t.sign(record, pin + "x");
    // Locking the PIN before the third signing makes it fail at login, yet the PIN is still passed
    // to C_Login.
    t.token.flags |= CKF_USER_PIN_LOCKED;
    auto locked = t.sign(record, pin);

    ASSERT_TRUE(good.has_value()) << fmt_agent_error(good.error());
    ASSERT_FALSE(wrong.has_value());
    ASSERT_FALSE(locked.has_value());
    // Exactly the PIN's bytes each time: no terminator, no padding, nothing else.
    EXPECT_THAT(t.calls().login_pins, ElementsAre(pin, pin + "x", pin));
    // Neither error message carries any part of the PIN.
    for (const auto& error : {wrong.error(), locked.error()})
        EXPECT_THAT(fmt_agent_error(error), Not(HasSubstr("7319")));
    // Lines were logged, so the check that follows is not vacuous.
    EXPECT_FALSE(log.lines().empty());
    for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("7319")));
}

// The module may hold the PIN for as long as a card takes to check it: the
// memory it is handed in is kept out of swap and out of core dumps as the
// stored PIN's own is.
TEST(SignOnFakeToken, PinHandedToTheLoginLiesInLockedMemoryLeftOutOfCoreDumps) {
    FakeToken t;
    t.token.objects.push_back(private_key_object(kKeyId));

    auto signature = t.sign(t.record());

    ASSERT_TRUE(signature.has_value()) << fmt_agent_error(signature.error());
    // One login, so one record of the flags of the memory holding the PIN while C_Login ran.
    ASSERT_EQ(t.calls().login_pin_memory_flags.size(), 1u);
    const std::string& flags = t.calls().login_pin_memory_flags[0];
    // The locked mark is checked only where memory can be locked; the do-not-dump mark is always
    // checked.
    if (tavrik_test::kMemoryCanBeLocked) {
        EXPECT_THAT(flags, HasSubstr(" lo"));
    }
    EXPECT_THAT(flags, HasSubstr(" dd"));
}

}  // namespace
}  // namespace tavrik_sign_core::pkcs11
