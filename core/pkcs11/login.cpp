#include "core/pkcs11/login.hpp"

#include <algorithm>
#include <cstddef>

#include "core/pkcs11/secret_pin.hpp"
#include "core/pkcs11/slots.hpp"
#include "core/platform/secrets.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

// The one copy of the PIN that the module sees: exactly its bytes, without
// a terminator, in memory for secrets as the PIN's own are (kept out of swap
// and core dumps: a card may take seconds over it), wiped when it goes.
class PinCopy {
  public:
    explicit PinCopy(const SecretPin& pin)
        : bytes_(std::max<std::size_t>(pin.size(), 1)), size_(pin.size()) {
        std::copy(pin.reveal().begin(), pin.reveal().end(), bytes_.data());
    }

    CK_UTF8CHAR_PTR data() { return reinterpret_cast<CK_UTF8CHAR_PTR>(bytes_.data()); }
    CK_ULONG size() const { return static_cast<CK_ULONG>(size_); }

  private:
    platform::LockedBytes bytes_;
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
    if (*rv == CKR_OK || *rv == CKR_USER_ALREADY_LOGGED_IN)
        return {};
    // Whether one more wrong PIN locks the token is asked after this one.
    const bool last_try = *rv == CKR_PIN_INCORRECT && final_try(module_, slot);
    return fail(map_pkcs11_error(Pkcs11Failure::returned(fn::C_Login.name, *rv), last_try));
}

}  // namespace tavrik_sign_core::pkcs11
