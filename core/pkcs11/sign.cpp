#include "core/pkcs11/sign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/log/log.hpp"
#include "core/pkcs11/key_choice.hpp"
#include "core/pkcs11/log_target.hpp"
#include "core/pkcs11/login.hpp"
#include "core/pkcs11/records.hpp"
#include "core/pkcs11/session.hpp"
#include "core/pkcs11/slots.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

// DER of DigestInfo { AlgorithmIdentifier { id-sha256, NULL }, OCTET STRING (32) },
// up to the digest itself.
constexpr std::uint8_t kSha256DigestInfoPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                    0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                    0x01, 0x05, 0x00, 0x04, 0x20};
constexpr std::size_t kSha256Size = 32;
static_assert(sizeof kSha256DigestInfoPrefix + kSha256Size == kSha256DigestInfoSize);

using Signature = std::vector<std::uint8_t>;

// One C_SignInit and the two C_Sign calls: the length first, then the value.
std::expected<Signature, Pkcs11Failure> sign_once(const Session& session, CK_OBJECT_HANDLE key,
                                                  CK_MECHANISM_TYPE mechanism_type,
                                                  std::span<const std::uint8_t> data) {
    const ModuleContext& module = session.module();
    CK_MECHANISM mechanism{mechanism_type, nullptr, 0};
    if (auto init = module.call(fn::C_SignInit, session.handle(), &mechanism, key); !init)
        return std::unexpected(std::move(init.error()));

    // The module only reads the data; the standard's prototype is not const.
    // Empty data still comes with a valid pointer: a module may take a null
    // one for a missing argument whatever the length.
    static CK_BYTE no_data = 0;
    auto* bytes = data.empty() ? &no_data : const_cast<CK_BYTE_PTR>(data.data());
    auto length = static_cast<CK_ULONG>(data.size());
    // A module that cannot sign with the key (an EC key under an RSA
    // mechanism) may report a signature of no bytes: that is no signature,
    // and neither is one longer than any key could make.
    const auto no_signature = [] {
        return std::unexpected(Pkcs11Failure::returned(fn::C_Sign.name, CKR_FUNCTION_FAILED));
    };
    CK_ULONG signature_length = 0;
    if (auto sized =
            module.call(fn::C_Sign, session.handle(), bytes, length, nullptr, &signature_length);
        !sized) {
        return std::unexpected(std::move(sized.error()));
    }
    if (signature_length == 0 || signature_length > kMaxModuleBufferBytes)
        return no_signature();
    Signature signature(signature_length);
    auto signed_ = module.invoke(fn::C_Sign, session.handle(), bytes, length, signature.data(),
                                 &signature_length);
    // A module whose first length was too short says so and gives the right
    // one; the operation is still active, and it gets one more buffer.
    if (signed_ && *signed_ == CKR_BUFFER_TOO_SMALL && signature_length > signature.size() &&
        signature_length <= kMaxModuleBufferBytes) {
        signature.resize(signature_length);
        signed_ = module.invoke(fn::C_Sign, session.handle(), bytes, length, signature.data(),
                                &signature_length);
    }
    if (!signed_)
        return std::unexpected(std::move(signed_.error()));
    if (*signed_ != CKR_OK)
        return std::unexpected(Pkcs11Failure::returned(fn::C_Sign.name, *signed_));
    // More bytes than the buffer holds were never written to it.
    if (signature_length == 0 || signature_length > signature.size())
        return no_signature();
    signature.resize(signature_length);
    return signature;
}

bool mechanism_invalid(const Pkcs11Failure& failure) {
    return failure.is_return_value && failure.rv == CKR_MECHANISM_INVALID;
}

// RSA PKCS#1 v1.5 with SHA-256, hashed by the token when it can, else hashed
// here and padded by the token.
Result<Signature> sign_sha256_rsa(const Session& session, CK_OBJECT_HANDLE key,
                                  std::span<const std::uint8_t> data) {
    auto signature = sign_once(session, key, CKM_SHA256_RSA_PKCS, data);
    if (!signature && mechanism_invalid(signature.error())) {
        log::emit(log::Level::Warn, kLogTarget,
                  "token sem CKM_SHA256_RSA_PKCS; usando SHA-256 local + CKM_RSA_PKCS");
        signature = sign_once(session, key, CKM_RSA_PKCS, sha256_digest_info(data));
    }
    if (!signature)
        return fail(map_pkcs11_error(std::move(signature.error())));
    return std::move(*signature);
}

// Everything that happens while the signing lock is held: the session, the
// login, the key and the signature. The login scope logs out before the
// session closes, on every path.
Result<Signature> sign_in_session(const SharedModule& module, const Pkcs11KeyLocation& location,
                                  const CertificateRecord& certificate, const SecretPin& pin,
                                  std::span<const std::uint8_t> data) {
    const auto slot = static_cast<CK_SLOT_ID>(location.slot_id);
    auto session = Session::open(module, slot);
    if (!session)
        return fail(map_pkcs11_error(std::move(session.error())));

    auto signature = [&]() -> Result<Signature> {
        LoginScope login(session->module(), session->handle());
        if (auto logged_in = login.log_in(pin, slot); !logged_in)
            return fail(std::move(logged_in.error()));
        auto key = choose_private_key(*session, location.key_id, certificate.der);
        if (!key)
            return fail(std::move(key.error()));
        return sign_sha256_rsa(*session, *key, data);
    }();
    (void)session->close();
    return signature;
}

}  // namespace

std::array<std::uint8_t, kSha256DigestInfoSize> sha256_digest_info(
    std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, kSha256DigestInfoSize> info{};
    std::ranges::copy(kSha256DigestInfoPrefix, info.begin());
    unsigned int digest_length = 0;
    if (EVP_Digest(data.data(), data.size(), info.data() + sizeof kSha256DigestInfoPrefix,
                   &digest_length, EVP_sha256(), nullptr) != 1 ||
        digest_length != kSha256Size) {
        throw std::runtime_error("SHA-256 indisponível");
    }
    return info;
}

Result<Signature> sign_on_token(const ModuleCache& modules, std::mutex& signing,
                                const CertificateRecord& certificate, const SecretPin& pin,
                                std::span<const std::uint8_t> data) {
    const auto& location = std::get<Pkcs11KeyLocation>(certificate.location);
    auto module = modules.open(location.module);
    if (!module)
        return fail(std::move(module.error()));

    // A token pulled out since the scan is told apart before anything waits
    // for the lock or opens a session.
    auto slots = slots_with_token(**module);
    if (!slots)
        return fail(map_pkcs11_error(std::move(slots.error())));
    if (std::ranges::find(*slots, static_cast<CK_SLOT_ID>(location.slot_id)) == slots->end())
        return fail(err::TokenRemoved{});

    auto signature = [&] {
        std::lock_guard lock(signing);
        return sign_in_session(*module, location, certificate, pin, data);
    }();
    if (signature) {
        log::emit(log::Level::Info, kLogTarget, "assinatura produzida",
                  {{"cert", certificate.info.name}, {"bytes", std::to_string(data.size())}});
    }
    return signature;
}

}  // namespace tavrik_sign_core::pkcs11
