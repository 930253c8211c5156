#pragma once

// Shared between the two halves of the fake module: the entry points and
// function lists (fake_module.cpp) and the token behaviour (fake_token.cpp).

#include <mutex>
#include <optional>
#include <string_view>

#include "tests/fake_pkcs11/fake_state.hpp"

namespace fake_pkcs11 {

State& state();

// The state a process starts with: what TAVRIK_FAKE_PKCS11_SCENARIO asks
// for (fake_scenarios.cpp), else the defaults.
State scenario_from_environment();

// Serialises every call into the module, as a token driver would.
std::unique_lock<std::mutex> lock_module();

// Records a call and answers for the function when the test forced a return
// value, or when the module must be initialised first and is not.
std::optional<ck::CK_RV> enter(std::string_view function, bool needs_initialize = true);

// The functions the fake implements; every other entry of its lists is null.
#define TAVRIK_FAKE_DECLARE(name, params) ck::CK_RV name params;
#define TAVRIK_FAKE_IMPLEMENTED(X)                                                             \
    X(C_Initialize, (ck::CK_VOID_PTR pInitArgs))                                               \
    X(C_Finalize, (ck::CK_VOID_PTR pReserved))                                                 \
    X(C_GetInfo, (ck::CK_INFO_PTR pInfo))                                                      \
    X(C_GetSlotList,                                                                           \
      (ck::CK_BBOOL tokenPresent, ck::CK_SLOT_ID_PTR pSlotList, ck::CK_ULONG_PTR pulCount))    \
    X(C_GetSlotInfo, (ck::CK_SLOT_ID slotID, ck::CK_SLOT_INFO_PTR pInfo))                      \
    X(C_GetTokenInfo, (ck::CK_SLOT_ID slotID, ck::CK_TOKEN_INFO_PTR pInfo))                    \
    X(C_GetMechanismList, (ck::CK_SLOT_ID slotID, ck::CK_MECHANISM_TYPE_PTR pMechanismList,    \
                           ck::CK_ULONG_PTR pulCount))                                         \
    X(C_OpenSession, (ck::CK_SLOT_ID slotID, ck::CK_FLAGS flags, ck::CK_VOID_PTR pApplication, \
                      ck::CK_NOTIFY Notify, ck::CK_SESSION_HANDLE_PTR phSession))              \
    X(C_CloseSession, (ck::CK_SESSION_HANDLE hSession))                                        \
    X(C_Login, (ck::CK_SESSION_HANDLE hSession, ck::CK_USER_TYPE userType,                     \
                ck::CK_UTF8CHAR_PTR pPin, ck::CK_ULONG ulPinLen))                              \
    X(C_Logout, (ck::CK_SESSION_HANDLE hSession))                                              \
    X(C_GetAttributeValue, (ck::CK_SESSION_HANDLE hSession, ck::CK_OBJECT_HANDLE hObject,      \
                            ck::CK_ATTRIBUTE_PTR pTemplate, ck::CK_ULONG ulCount))             \
    X(C_FindObjectsInit,                                                                       \
      (ck::CK_SESSION_HANDLE hSession, ck::CK_ATTRIBUTE_PTR pTemplate, ck::CK_ULONG ulCount))  \
    X(C_FindObjects, (ck::CK_SESSION_HANDLE hSession, ck::CK_OBJECT_HANDLE_PTR phObject,       \
                      ck::CK_ULONG ulMaxObjectCount, ck::CK_ULONG_PTR pulObjectCount))         \
    X(C_FindObjectsFinal, (ck::CK_SESSION_HANDLE hSession))                                    \
    X(C_SignInit, (ck::CK_SESSION_HANDLE hSession, ck::CK_MECHANISM_PTR pMechanism,            \
                   ck::CK_OBJECT_HANDLE hKey))                                                 \
    X(C_Sign, (ck::CK_SESSION_HANDLE hSession, ck::CK_BYTE_PTR pData, ck::CK_ULONG ulDataLen,  \
               ck::CK_BYTE_PTR pSignature, ck::CK_ULONG_PTR pulSignatureLen))

namespace impl {
TAVRIK_FAKE_IMPLEMENTED(TAVRIK_FAKE_DECLARE)
}  // namespace impl

}  // namespace fake_pkcs11
