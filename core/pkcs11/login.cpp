#include "core/pkcs11/login.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#include "core/pkcs11/secret_pin.hpp"
#include "core/pkcs11/slots.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

// The one copy of the PIN that the module sees: exactly its bytes, without
// a terminator, overwritten with zeros when it goes.
class PinCopy {
  public:
    explicit PinCopy(const SecretPin& pin)
        : bytes_(std::make_unique<CK_UTF8CHAR[]>(pin.size())), size_(pin.size()) {
        std::copy(pin.reveal().begin(), pin.reveal().end(), bytes_.get());
    }
    PinCopy(const PinCopy&) = delete;
    PinCopy& operator=(const PinCopy&) = delete;
    ~PinCopy() { OPENSSL_cleanse(bytes_.get(), size_); }

    CK_UTF8CHAR_PTR data() { return bytes_.get(); }
    CK_ULONG size() const { return static_cast<CK_ULONG>(size_); }

  private:
    std::unique_ptr<CK_UTF8CHAR[]> bytes_;
    std::size_t size_;
};

// Whether the token now says that one more wrong PIN locks it. Unreadable
// token information counts as no warning.
bool final_try(const ModuleContext& module, CK_SLOT_ID slot) {
    auto info = read_token_info(module, slot);
    return info && (info->flags & CKF_USER_PIN_FINAL_TRY) != 0;
}

}  // namespace

LoginScope::~LoginScope() {
    (void)module_.invoke(fn::C_Logout, session_);
}

Result<void> LoginScope::log_in(const SecretPin& pin, CK_SLOT_ID slot) {
    std::expected<CK_RV, Pkcs11Failure> rv;
    {
        PinCopy copy(pin);
        rv = module_.invoke(fn::C_Login, session_, CKU_USER, copy.data(), copy.size());
    }
    if (!rv)
        return fail(map_pkcs11_error(std::move(rv.error())));
    switch (*rv) {
        case CKR_OK:
        case CKR_USER_ALREADY_LOGGED_IN:
            return {};
        case CKR_PIN_INCORRECT:
            return fail(err::PinIncorrect{final_try(module_, slot)});
        default:
            return fail(map_pkcs11_error(Pkcs11Failure::returned(fn::C_Login.name, *rv)));
    }
}

}  // namespace tavrik_sign_core::pkcs11
