// What the fake module does for each function it implements: slots, tokens,
// sessions, object searches, attribute reads, login and signing, close to what
// the standard asks of a real token, steered by the State.

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "tests/fake_pkcs11/fake_internal.hpp"
#include "tests/support/memory_mapping.hpp"

namespace fake_pkcs11 {

using namespace tavrik_sign_core::pkcs11;

namespace {

Config& config() {
    return state().config;
}

// Removal is measured against the total of recorded calls, which already includes the current one.
// With removed_after_calls 5, the fifth recorded call still sees the token and the sixth does not.
bool token_present(const Slot& slot) {
    if (!slot.token)
        return false;
    return !slot.removed_after_calls || state().record.calls.size() <= *slot.removed_after_calls;
}

// Returns the first slot with the id, or null. The pointer points into Config::slots and goes
// stale if that vector is resized.
Slot* find_slot(CK_SLOT_ID id) {
    auto& slots = config().slots;
    auto found =
        std::find_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.id == id; });
    return found == slots.end() ? nullptr : &*found;
}

// Found by pointer difference, so the slot must be an element of Config::slots and not a copy.
std::size_t slot_index(const Slot& slot) {
    return static_cast<std::size_t>(&slot - config().slots.data());
}

// Blank-padded (or NUL-padded) fixed-size text field, cut at its size.
template <std::size_t N>
void put_text(CK_UTF8CHAR (&field)[N], const std::string& text, char padding = ' ') {
    // No terminator is written. A 40-character label fills the 32-byte field with its first 32
    // characters, while a 4-character one is followed by 28 padding bytes.
    std::memset(field, padding, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The session and its slot's present token, or the return value that says why not.
struct SessionAccess {
    Session* session = nullptr;
    Slot* slot = nullptr;
    CK_RV rv = CKR_OK;
};

// A session whose token is gone stays in the map, and every call made on it answers
// CKR_DEVICE_REMOVED until it is closed.
SessionAccess access_session(CK_SESSION_HANDLE handle) {
    auto& sessions = state().runtime.sessions;
    auto found = sessions.find(handle);
    if (found == sessions.end())
        return {nullptr, nullptr, CKR_SESSION_HANDLE_INVALID};
    Slot* slot = find_slot(found->second.slot);
    if (slot == nullptr || !token_present(*slot))
        return {nullptr, nullptr, CKR_DEVICE_REMOVED};
    return {&found->second, slot, CKR_OK};
}

// Enters a call made on a session: the session, or the return value that
// ends the call (forced by the test, module not initialised, bad session).
SessionAccess enter_session(std::string_view function, CK_SESSION_HANDLE handle) {
    if (auto forced = enter(function))
        return {nullptr, nullptr, *forced};
    return access_session(handle);
}

// Login is kept per slot, so after C_Login on one session, the objects that need it are visible to
// every session of that slot.
bool visible(const Slot& slot, const Object& object) {
    return !object.needs_login || state().runtime.logged_in.contains(slot.id);
}

CK_OBJECT_HANDLE handle_of(const Slot& slot, std::size_t index) {
    const Object& object = slot.token->objects[index];
    // For example, an object with no handle of its own at index 2 of the first slot gets 1003.
    return object.handle != 0 ? object.handle : object_handle(slot_index(slot), index);
}

const Object* find_object(const Slot& slot, CK_OBJECT_HANDLE handle) {
    const auto& objects = slot.token->objects;
    // A handle the module numbered names its object's place: a token of many
    // objects is then not walked once per read.
    const CK_OBJECT_HANDLE first = object_handle(slot_index(slot), 0);
    // Testing handle >= first before subtracting keeps the unsigned difference from wrapping. With
    // slot index 1, first is 2001 and handle 2005 names objects[4]. An object with its own handle
    // is left to the scan, which returns the first visible object whose handle matches. An
    // invisible object yields null, as if it were absent.
    if (handle >= first && handle - first < objects.size()) {
        const Object& object = objects[handle - first];
        if (object.handle == 0 && visible(slot, object))
            return &object;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (handle_of(slot, i) == handle && visible(slot, objects[i]))
            return &objects[i];
    }
    return nullptr;
}

// An empty template matches every object. Otherwise every template entry must be present with
// exactly the given length and bytes.
bool matches(const Object& object, const CK_ATTRIBUTE* templ, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        auto value = object.attributes.find(templ[i].type);
        if (value == object.attributes.end())
            return false;
        const auto* wanted = static_cast<const std::uint8_t*>(templ[i].pValue);
        if (value->second.size() != templ[i].ulValueLen ||
            !std::equal(value->second.begin(), value->second.end(), wanted)) {
            return false;
        }
    }
    return true;
}

// The two-call length protocol of the standard for a byte or ID array.
template <class T>
CK_RV hand_out(const std::vector<T>& values, T* buffer, CK_ULONG_PTR count) {
    // For example, three values with *count 2 give CKR_BUFFER_TOO_SMALL with *count set to 3 and
    // nothing copied.
    if (count == nullptr)
        return CKR_ARGUMENTS_BAD;
    auto available = static_cast<CK_ULONG>(values.size());
    if (buffer == nullptr) {
        *count = available;
        return CKR_OK;
    }
    if (*count < available) {
        *count = available;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(values.begin(), values.end(), buffer);
    *count = available;
    return CKR_OK;
}

}  // namespace

namespace impl {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    auto guard = lock_module();
    InitializeCall call;
    // Only the flags are kept, plus whether all four mutex callbacks are null and whether
    // pReserved is null. The entry is recorded before any forced return.
    if (pInitArgs != nullptr) {
        const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
        call = {true,
                args->CreateMutex == nullptr && args->DestroyMutex == nullptr &&
                    args->LockMutex == nullptr && args->UnlockMutex == nullptr,
                args->flags, args->pReserved == nullptr};
    }
    state().record.initialize_calls.push_back(call);
    if (auto forced = enter("C_Initialize", false))
        return *forced;
    // A second C_Initialize without a C_Finalize between the two is refused.
    if (state().runtime.initialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    state().runtime.initialized = true;
    return CKR_OK;
}

CK_RV C_Finalize(CK_VOID_PTR) {
    auto guard = lock_module();
    // Counted before enter, so even a C_Finalize refused for lack of initialisation is counted.
    ++state().record.finalize_calls;
    if (auto forced = enter("C_Finalize"))
        return *forced;
    // Resetting Runtime drops the sessions, the logins and the per-function call counts, which
    // restarts ForcedReturn::after_calls. Config and Record survive.
    state().runtime = Runtime{};
    return CKR_OK;
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    auto guard = lock_module();
    if (auto forced = enter("C_GetInfo"))
        return *forced;
    if (pInfo == nullptr)
        return CKR_ARGUMENTS_BAD;
    *pInfo = CK_INFO{};
    // The reported Cryptoki version follows the configured interface version.
    pInfo->cryptokiVersion = config().interface_version;
    put_text(pInfo->manufacturerID, "Tavrik Test");
    put_text(pInfo->libraryDescription, "Fake PKCS#11 module");
    pInfo->libraryVersion = {1, 0};
    return CKR_OK;
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    auto guard = lock_module();
    if (auto forced = enter("C_GetSlotList"))
        return *forced;
    std::vector<CK_SLOT_ID> ids;
    for (const Slot& slot : config().slots) {
        // With tokenPresent false, empty slots and removed tokens are listed too.
        if (tokenPresent == CK_FALSE || token_present(slot))
            ids.push_back(slot.id);
    }
    auto announced = config().announced_slot_count;
    if (const std::size_t growth = config().slot_list_growth; growth > 0) {
        // The count already includes this call. With slot_list_growth 2 and one slot, calls 1, 2
        // and 3 onward announce 2, 3 and 3.
        const std::size_t call = state().runtime.call_counts["C_GetSlotList"];
        announced = static_cast<CK_ULONG>(ids.size() + std::min(call, growth));
    }
    // An announced count applies only to a length query or to a buffer smaller than that count. A
    // large enough buffer falls through to hand_out, which writes and reports the real ids, and a
    // null count also falls through and gets CKR_ARGUMENTS_BAD.
    if (announced && pulCount != nullptr && (pSlotList == nullptr || *pulCount < *announced)) {
        *pulCount = *announced;
        return pSlotList == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }
    return hand_out(ids, pSlotList, pulCount);
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    auto guard = lock_module();
    if (auto forced = enter("C_GetSlotInfo"))
        return *forced;
    // The slot is checked before the output pointer, so an unknown slot takes precedence over a
    // null pInfo.
    Slot* slot = find_slot(slotID);
    if (slot == nullptr)
        return CKR_SLOT_ID_INVALID;
    if (pInfo == nullptr)
        return CKR_ARGUMENTS_BAD;
    *pInfo = CK_SLOT_INFO{};
    put_text(pInfo->slotDescription, "Fake Slot");
    put_text(pInfo->manufacturerID, "Tavrik Test");
    pInfo->flags = CKF_REMOVABLE_DEVICE | (token_present(*slot) ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    auto guard = lock_module();
    if (auto forced = enter("C_GetTokenInfo"))
        return *forced;
    Slot* slot = find_slot(slotID);
    if (slot == nullptr)
        return CKR_SLOT_ID_INVALID;
    if (!token_present(*slot))
        return CKR_TOKEN_NOT_PRESENT;
    if (pInfo == nullptr)
        return CKR_ARGUMENTS_BAD;
    const Token& token = *slot->token;
    *pInfo = CK_TOKEN_INFO{};
    // nul_padded affects the four text fields only, while utcTime is always blank-padded.
    const char padding = token.nul_padded ? '\0' : ' ';
    put_text(pInfo->label, token.label, padding);
    put_text(pInfo->manufacturerID, token.manufacturer, padding);
    put_text(pInfo->model, token.model, padding);
    put_text(pInfo->serialNumber, token.serial, padding);
    put_text(pInfo->utcTime, token.utc_time);
    pInfo->flags = token.flags;
    pInfo->ulMaxSessionCount = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulSessionCount = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulMaxRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulMaxPinLen = 32;
    pInfo->ulMinPinLen = 4;
    pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
    return CKR_OK;
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                         CK_ULONG_PTR pulCount) {
    auto guard = lock_module();
    if (auto forced = enter("C_GetMechanismList"))
        return *forced;
    Slot* slot = find_slot(slotID);
    if (slot == nullptr)
        return CKR_SLOT_ID_INVALID;
    if (!token_present(*slot))
        return CKR_TOKEN_NOT_PRESENT;
    return hand_out(slot->token->mechanisms, pMechanismList, pulCount);
}

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                    CK_SESSION_HANDLE_PTR phSession) {
    auto guard = lock_module();
    // The flags are recorded before any forced return or check.
    state().record.session_flags.push_back(flags);
    if (auto forced = enter("C_OpenSession"))
        return *forced;
    Slot* slot = find_slot(slotID);
    if (slot == nullptr)
        return CKR_SLOT_ID_INVALID;
    if (!token_present(*slot))
        return CKR_TOKEN_NOT_PRESENT;
    // A per-token answer comes after the slot and presence checks but before the serial-flag
    // check.
    if (slot->token->open_session_return)
        return *slot->token->open_session_return;
    if ((flags & CKF_SERIAL_SESSION) == 0)
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (phSession == nullptr)
        return CKR_ARGUMENTS_BAD;
    auto& runtime = state().runtime;
    *phSession = runtime.next_session++;
    runtime.sessions[*phSession] = Session{slotID, std::nullopt, 0, std::nullopt, 0};
    return CKR_OK;
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    auto guard = lock_module();
    if (auto forced = enter("C_CloseSession"))
        return *forced;
    auto& sessions = state().runtime.sessions;
    // Closing leaves the slot's login in place, and it lasts until C_Logout or C_Finalize.
    if (sessions.erase(hSession) == 0)
        return CKR_SESSION_HANDLE_INVALID;
    return CKR_OK;
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
              CK_ULONG ulPinLen) {
    // The delay runs before the lock is taken so other threads can call in meanwhile, and the
    // configuration is read here without holding the lock.
    if (config().login_delay.count() > 0)
        std::this_thread::sleep_for(config().login_delay);
    auto guard = lock_module();
    // The PIN and its memory flags are recorded before the session is checked, so even a refused
    // login leaves an entry. A null pPin records an empty PIN.
    std::string pin(reinterpret_cast<const char*>(pPin), pPin == nullptr ? 0 : ulPinLen);
    state().record.login_pins.push_back(pin);
    state().record.login_pin_memory_flags.push_back(tavrik_test::mapping_of(pPin).flags);
    auto access = enter_session("C_Login", hSession);
    if (access.rv != CKR_OK)
        return access.rv;
    if (userType != CKU_USER)
        return CKR_USER_TYPE_INVALID;
    Token& token = *access.slot->token;
    // The checks run in this order: user type, locked PIN, existing login, then the PIN itself. A
    // wrong PIN changes no flags, so it never leads to a lock.
    if ((token.flags & CKF_USER_PIN_LOCKED) != 0)
        return CKR_PIN_LOCKED;
    if (state().runtime.logged_in.contains(access.slot->id))
        return CKR_USER_ALREADY_LOGGED_IN;
    if (pin != token.user_pin)
        return CKR_PIN_INCORRECT;
    state().runtime.logged_in.insert(access.slot->id);
    return CKR_OK;
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    auto guard = lock_module();
    auto access = enter_session("C_Logout", hSession);
    if (access.rv != CKR_OK)
        return access.rv;
    // Logout is per slot, as login is, and a second logout answers CKR_USER_NOT_LOGGED_IN.
    if (state().runtime.logged_in.erase(access.slot->id) == 0)
        return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    auto guard = lock_module();
    auto access = enter_session("C_GetAttributeValue", hSession);
    if (access.rv != CKR_OK)
        return access.rv;
    const Object* object = find_object(*access.slot, hObject);
    if (object == nullptr)
        return CKR_OBJECT_HANDLE_INVALID;
    if (pTemplate == nullptr && ulCount > 0)
        return CKR_ARGUMENTS_BAD;
    // Every attribute is answered; the return value tells the worst case met.
    CK_RV rv = CKR_OK;
    // Each attribute gets its own answer. A sensitive attribute takes precedence over a missing
    // one, and an unwritten attribute is skipped only when a buffer is given. A length query
    // reports any announced length, and a buffer shorter than the value gets
    // CK_UNAVAILABLE_INFORMATION. When several attributes fail, the last failing one in template
    // order sets the return value.
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        CK_ATTRIBUTE& attribute = pTemplate[i];
        auto value = object->attributes.find(attribute.type);
        if (object->sensitive.contains(attribute.type)) {
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_SENSITIVE;
        } else if (value == object->attributes.end()) {
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (attribute.pValue != nullptr && object->unwritten.contains(attribute.type)) {
            continue;
        } else if (attribute.pValue == nullptr) {
            auto announced = object->announced_lengths.find(attribute.type);
            // For example, a 2-byte CKA_VALUE announced at n bytes answers n to the query, yet a
            // buffer of n bytes receives 2 bytes and length 2.
            attribute.ulValueLen = announced != object->announced_lengths.end()
                                       ? announced->second
                                       : static_cast<CK_ULONG>(value->second.size());
        } else if (attribute.ulValueLen < value->second.size()) {
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            std::copy(value->second.begin(), value->second.end(),
                      static_cast<std::uint8_t*>(attribute.pValue));
            attribute.ulValueLen = static_cast<CK_ULONG>(value->second.size());
        }
    }
    return rv;
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    auto guard = lock_module();
    auto access = enter_session("C_FindObjectsInit", hSession);
    if (access.rv != CKR_OK)
        return access.rv;
    // A session holds one search at a time, and the previous one must be ended with
    // C_FindObjectsFinal.
    if (access.session->found)
        return CKR_OPERATION_ACTIVE;
    if (pTemplate == nullptr && ulCount > 0)
        return CKR_ARGUMENTS_BAD;
    std::vector<CK_OBJECT_HANDLE> found;
    const auto& objects = access.slot->token->objects;
    // Matches are taken once, at init and in token order, with each handle repeated handle_repeats
    // times. A repeat count of 0 yields no handles at all.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (visible(*access.slot, objects[i]) && matches(objects[i], pTemplate, ulCount)) {
            found.insert(found.end(), access.slot->token->handle_repeats,
                         handle_of(*access.slot, i));
        }
    }
    access.session->found = std::move(found);
    access.session->cursor = 0;
    return CKR_OK;
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                    CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
    auto guard = lock_module();
    auto access = enter_session("C_FindObjects", hSession);
    if (access.rv != CKR_OK)
        return access.rv;
    Session& session = *access.session;
    if (!session.found)
        return CKR_OPERATION_NOT_INITIALIZED;
    if (phObject == nullptr || pulObjectCount == nullptr)
        return CKR_ARGUMENTS_BAD;
    // The restart happens only once the list is exhausted. A search with no matches still returns
    // 0 and so still ends.
    if (access.slot->token->endless_search && session.cursor == session.found->size())
        session.cursor = 0;
    std::size_t left = session.found->size() - session.cursor;
    std::size_t batch = std::min<std::size_t>(left, ulMaxObjectCount);
    std::copy_n(session.found->begin() + static_cast<std::ptrdiff_t>(session.cursor), batch,
                phObject);
    session.cursor += batch;
    *pulObjectCount = static_cast<CK_ULONG>(batch);
    // For example, 5 handles read 2 at a time come back as 2, 2 and 1, and with extra_found_count
    // 3 the first two calls report 5. A request for 0 handles also counts as a full batch.
    if (batch == ulMaxObjectCount)
        *pulObjectCount += access.slot->token->extra_found_count;
    return CKR_OK;
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    auto guard = lock_module();
    auto access = enter_session("C_FindObjectsFinal", hSession);
    if (access.rv != CKR_OK)
        return access.rv;
    if (!access.session->found)
        return CKR_OPERATION_NOT_INITIALIZED;
    access.session->found.reset();
    return CKR_OK;
}

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    auto guard = lock_module();
    auto access = enter_session("C_SignInit", hSession);
    if (access.rv != CKR_OK)
        return access.rv;
    // The checks run in this order: mechanism pointer, active operation, mechanism in the token's
    // list, visible key, key class, then login.
    if (pMechanism == nullptr)
        return CKR_ARGUMENTS_BAD;
    if (access.session->signing)
        return CKR_OPERATION_ACTIVE;
    const auto& mechanisms = access.slot->token->mechanisms;
    if (std::find(mechanisms.begin(), mechanisms.end(), pMechanism->mechanism) ==
        mechanisms.end()) {
        return CKR_MECHANISM_INVALID;
    }
    const Object* key = find_object(*access.slot, hKey);
    if (key == nullptr)
        return CKR_KEY_HANDLE_INVALID;
    auto key_class = key->attributes.find(CKA_CLASS);
    // The class must be exactly the bytes ulong_bytes gives for CKO_PRIVATE_KEY, and a key without
    // CKA_CLASS is refused the same way.
    if (key_class == key->attributes.end() || key_class->second != ulong_bytes(CKO_PRIVATE_KEY)) {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    if (!state().runtime.logged_in.contains(access.slot->id))
        return CKR_USER_NOT_LOGGED_IN;
    // The mechanism struct is copied, but its parameter pointer still points into the caller's
    // memory.
    access.session->signing = *pMechanism;
    access.session->signing_key = hKey;
    return CKR_OK;
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
             CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    auto guard = lock_module();
    // Any forced value other than CKR_BUFFER_TOO_SMALL ends the signing operation, but only when
    // the session exists and its token is present.
    if (auto forced = enter("C_Sign")) {
        // A failed C_Sign ends the signing operation, as the standard has it.
        if (*forced != CKR_BUFFER_TOO_SMALL) {
            if (auto access = access_session(hSession); access.session != nullptr)
                access.session->signing.reset();
        }
        return *forced;
    }
    auto access = access_session(hSession);
    if (access.rv != CKR_OK)
        return access.rv;
    Session& session = *access.session;
    if (!session.signing)
        return CKR_OPERATION_NOT_INITIALIZED;
    if ((pData == nullptr && ulDataLen > 0) || pulSignatureLen == nullptr)
        return CKR_ARGUMENTS_BAD;
    Bytes data(pData, pData + ulDataLen);
    // The signature is the data itself, or no bytes at all on a token that
    // takes the mechanism but cannot sign with the key.
    const Bytes signature = access.slot->token->empty_signatures ? Bytes{} : data;
    // An announced length answers only the length query and keeps the operation going.
    if (const auto announced = access.slot->token->announced_signature_length;
        announced && pSignature == nullptr) {
        *pulSignatureLen = *announced;
        return CKR_OK;
    }
    Token& token = *access.slot->token;
    // Each call that passes a buffer uses up one of these. With 2, the first two such calls fail
    // with the real length and the third signs.
    if (pSignature != nullptr && token.too_small_signs > 0) {
        --token.too_small_signs;
        *pulSignatureLen = static_cast<CK_ULONG>(signature.size());
        return CKR_BUFFER_TOO_SMALL;
    }
    // This branch copies as much of the signature as the given buffer holds and then reports the
    // configured length, whatever was written. It also completes and records the signature.
    if (const auto reported = token.reported_signature_length; reported && pSignature != nullptr) {
        std::copy_n(signature.begin(), std::min<std::size_t>(signature.size(), *pulSignatureLen),
                    pSignature);
        *pulSignatureLen = *reported;
        state().record.signatures.push_back(
            {session.signing->mechanism, session.signing_key, data});
        session.signing.reset();
        return CKR_OK;
    }
    // Asking for the length, or a buffer too small, keeps the operation going.
    CK_RV rv = hand_out(signature, pSignature, pulSignatureLen);
    // Only a completed signature is recorded and ends the operation. With empty_signatures set,
    // the completed signature has no bytes.
    if (pSignature == nullptr || rv == CKR_BUFFER_TOO_SMALL)
        return rv;
    state().record.signatures.push_back({session.signing->mechanism, session.signing_key, data});
    session.signing.reset();
    return CKR_OK;
}

}  // namespace impl

}  // namespace fake_pkcs11
