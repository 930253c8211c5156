#pragma once

// The user login of a signing session. The scope logs out when it goes, on
// every path and whatever the login gave: a token that answered "already
// logged in" is logged out too, so that no signing leaves a token open.

#include "core/error.hpp"
#include "core/pkcs11/cryptoki.hpp"
#include "core/pkcs11/module.hpp"

namespace tavrik_sign_core::pkcs11 {

class SecretPin;

class LoginScope {
  public:
    LoginScope(const ModuleContext& module, CK_SESSION_HANDLE session)
        : module_(module), session_(session) {}
    LoginScope(const LoginScope&) = delete;
    LoginScope& operator=(const LoginScope&) = delete;
    // C_Logout; its result is of no use to anyone at this point.
    ~LoginScope();

    // C_Login as the normal user with a copy of the PIN that is wiped before
    // this returns. An incorrect PIN is PinIncorrect, with final_try read
    // afresh from the token of `slot`; other failures are mapped as usual.
    Result<void> log_in(const SecretPin& pin, CK_SLOT_ID slot);

  private:
    const ModuleContext& module_;
    CK_SESSION_HANDLE session_;
};

}  // namespace tavrik_sign_core::pkcs11
