#pragma once

// The behaviour and the call record of the fake PKCS#11 module that tests load
// in place of a token driver. A test reaches the module's one State through
// FakeModule (fake_control.hpp), sets the configuration before the module is
// bound or between calls, and reads the record afterwards.
//
// To grow the fake: add a field to Config (with a default that keeps today's
// behaviour), implement or extend the function in fake_token.cpp, and fill its
// entry in fake_module.cpp.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/pkcs11/cryptoki.hpp"

namespace fake_pkcs11 {

namespace ck = tavrik_sign_core::pkcs11;
using Bytes = std::vector<std::uint8_t>;

// The bytes of a CK_ULONG attribute (CKA_CLASS, CKA_KEY_TYPE, ...) in the
// module's own layout.
inline Bytes ulong_bytes(ck::CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}
inline Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct Object {
    ck::CK_OBJECT_HANDLE handle = 0;  // 0: the module numbers it (see object_handle)
    std::map<ck::CK_ATTRIBUTE_TYPE, Bytes> attributes;
    std::set<ck::CK_ATTRIBUTE_TYPE> sensitive;  // read as CKR_ATTRIBUTE_SENSITIVE
    // What a length query answers in place of the value's own size, as a
    // faulty driver may.
    std::map<ck::CK_ATTRIBUTE_TYPE, ck::CK_ULONG> announced_lengths;
    // Read with CKR_OK but never written: the length stays as given and the
    // buffer as it was, as a faulty driver may answer.
    std::set<ck::CK_ATTRIBUTE_TYPE> unwritten;
    bool needs_login = false;  // invisible to a session without login
};

// An X.509 certificate object; an empty id or label leaves that attribute out.
inline Object certificate_object(Bytes der, Bytes id, std::string_view label) {
    Object object;
    object.attributes[ck::CKA_CLASS] = ulong_bytes(ck::CKO_CERTIFICATE);
    object.attributes[ck::CKA_CERTIFICATE_TYPE] = ulong_bytes(ck::CKC_X_509);
    object.attributes[ck::CKA_VALUE] = std::move(der);
    if (!id.empty())
        object.attributes[ck::CKA_ID] = std::move(id);
    if (!label.empty())
        object.attributes[ck::CKA_LABEL] = text_bytes(label);
    return object;
}

// A private key; an empty id or modulus leaves that attribute out.
inline Object private_key_object(Bytes id, Bytes modulus = {},
                                 ck::CK_KEY_TYPE key_type = ck::CKK_RSA) {
    Object object;
    object.attributes[ck::CKA_CLASS] = ulong_bytes(ck::CKO_PRIVATE_KEY);
    object.attributes[ck::CKA_KEY_TYPE] = ulong_bytes(key_type);
    if (!id.empty())
        object.attributes[ck::CKA_ID] = std::move(id);
    if (!modulus.empty())
        object.attributes[ck::CKA_MODULUS] = std::move(modulus);
    return object;
}

struct Token {
    // The texts are blank-padded to their field's size (32, 32, 16, 16 bytes)
    // and cut beyond it, so a test can also give the exact raw bytes.
    std::string label = "Fake Token";
    std::string manufacturer = "Tavrik Test";
    std::string model = "Fake Model";
    std::string serial = "0001";
    std::string utc_time;  // the 16 raw characters, read with CKF_CLOCK_ON_TOKEN
    ck::CK_FLAGS flags =
        ck::CKF_TOKEN_INITIALIZED | ck::CKF_LOGIN_REQUIRED | ck::CKF_USER_PIN_INITIALIZED;
    std::string user_pin = "1234";
    std::vector<ck::CK_MECHANISM_TYPE> mechanisms = {ck::CKM_RSA_PKCS, ck::CKM_SHA256_RSA_PKCS};
    std::vector<Object> objects;
    // What C_OpenSession answers for this token's slot alone, so that one
    // slot can fail while its neighbours work; none: the usual behaviour.
    std::optional<ck::CK_RV> open_session_return;
    // C_Sign reports a signature of length 0, as a token may for a key that
    // does not fit the mechanism (an EC key under an RSA mechanism).
    bool empty_signatures = false;
    // What a C_Sign length query answers in place of the signature's size.
    std::optional<ck::CK_ULONG> announced_signature_length;
    // C_FindObjects starts again at the first match once it has handed out
    // the last, so that a search of a token with matches never ends.
    bool endless_search = false;
    // Every match is handed out this many times in a row, as a driver that
    // repeats its handles.
    std::size_t handle_repeats = 1;
    // C_FindObjects reports this many handles more than it wrote, beyond the
    // room it was given when the batch is full.
    ck::CK_ULONG extra_found_count = 0;
    // The texts are padded with NUL bytes where the standard asks for blanks.
    bool nul_padded = false;
    // This many C_Sign calls with a buffer answer CKR_BUFFER_TOO_SMALL with
    // the signature's real length before one signs.
    std::size_t too_small_signs = 0;
    // What a C_Sign with a buffer reports as the signature's length, whatever
    // it wrote (the signature's bytes, as far as they fit).
    std::optional<ck::CK_ULONG> reported_signature_length;
};

struct Slot {
    ck::CK_SLOT_ID id = 0;
    std::optional<Token> token;  // empty: nothing in the slot
    // The token is gone once the module has recorded this many calls.
    std::optional<std::size_t> removed_after_calls;
};

// Makes a function return `rv` from its call number `after_calls + 1` on.
struct ForcedReturn {
    ck::CK_RV rv = ck::CKR_OK;
    std::size_t after_calls = 0;
};

struct Config {
    // The function list behind the default interface: version 3.0 or 3.1 get
    // the 3.0 layout, 3.2 and later the 3.2 layout, 2.x the 2.40 layout.
    ck::CK_VERSION interface_version{3, 0};
    bool deliver_interface = true;  // false: C_GetInterface succeeds with no interface
    ck::CK_VERSION function_list_version{2, 40};               // what C_GetFunctionList hands out
    std::set<std::string, std::less<>> null_entries;           // left null in every list, "C_Login"
    std::map<std::string, ForcedReturn, std::less<>> returns;  // keyed "C_Initialize"
    // How long C_Login takes, spent outside the module's own lock (a token
    // checking a PIN), so that other threads may call in meanwhile.
    std::chrono::milliseconds login_delay{0};
    std::vector<Slot> slots;
    // The count C_GetSlotList answers whatever the slots; a buffer smaller
    // than it gets CKR_BUFFER_TOO_SMALL.
    std::optional<ck::CK_ULONG> announced_slot_count;
    // On each of its first this many calls C_GetSlotList counts one slot
    // more than on the call before (slots that are never handed out), so
    // that a buffer of the last count is too small again.
    std::size_t slot_list_growth = 0;
};

struct InitializeCall {
    bool args_given = false;
    bool mutex_callbacks_null = false;
    ck::CK_FLAGS flags = 0;
    bool reserved_null = false;
};

struct InterfaceRequest {
    bool name_null = false;
    bool version_null = false;
    ck::CK_FLAGS flags = 0;
};

struct Signature {
    ck::CK_MECHANISM_TYPE mechanism = 0;
    ck::CK_OBJECT_HANDLE key = 0;
    Bytes data;  // the fake's signature is these bytes themselves (see Token)
};

struct Record {
    std::vector<std::string> calls;  // every function called, in order
    std::vector<InitializeCall> initialize_calls;
    std::vector<InterfaceRequest> interface_requests;
    std::size_t finalize_calls = 0;
    std::vector<ck::CK_FLAGS> session_flags;  // C_OpenSession, in order
    std::vector<std::string> login_pins;      // C_Login, in order
    // For each C_Login, the flags (VmFlags of /proc/self/smaps: "lo" locked,
    // "dd" left out of core dumps) of the memory the PIN was handed in.
    std::vector<std::string> login_pin_memory_flags;
    std::vector<Signature> signatures;  // completed C_Sign calls

    std::size_t count(std::string_view function) const {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), function));
    }
};

// The module's own working state; tests need not touch it.
struct Session {
    ck::CK_SLOT_ID slot = 0;
    std::optional<std::vector<ck::CK_OBJECT_HANDLE>> found;  // an active search
    std::size_t cursor = 0;
    std::optional<ck::CK_MECHANISM> signing;  // an active signature
    ck::CK_OBJECT_HANDLE signing_key = 0;
};

struct Runtime {
    bool initialized = false;
    std::map<std::string, std::size_t, std::less<>> call_counts;
    std::map<ck::CK_SESSION_HANDLE, Session> sessions;
    ck::CK_SESSION_HANDLE next_session = 1;
    std::set<ck::CK_SLOT_ID> logged_in;
};

struct State {
    Config config;
    Record record;
    Runtime runtime;
};

// The handle the module gives the object at `object_index` of the slot at
// `slot_index` of Config::slots, unless the object names its own.
inline ck::CK_OBJECT_HANDLE object_handle(std::size_t slot_index, std::size_t object_index) {
    return static_cast<ck::CK_OBJECT_HANDLE>((slot_index + 1) * 1000 + object_index + 1);
}

}  // namespace fake_pkcs11

// The one state of a loaded fake module.
extern "C" fake_pkcs11::State* tavrik_fake_pkcs11_state();
