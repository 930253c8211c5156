#pragma once

// A read-only session on one slot, and the two ways the agent reads objects
// through it: the object search (10 handles per C_FindObjects) and the
// two-call attribute read (lengths first, then values).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/pkcs11/cryptoki.hpp"
#include "core/pkcs11/failure.hpp"
#include "core/pkcs11/module.hpp"

namespace tavrik_sign_core::pkcs11 {

// A session opened with CKF_SERIAL_SESSION alone (read-only, no application
// pointer, no notification callback). Whoever holds it may log in on it; it is
// closed when released, whatever path the holder takes.
class Session {
  public:
    static std::expected<Session, Pkcs11Failure> open(SharedModule module, CK_SLOT_ID slot);

    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    const ModuleContext& module() const { return *module_; }
    CK_SLOT_ID slot() const { return slot_; }
    CK_SESSION_HANDLE handle() const { return handle_; }

    // C_CloseSession now. On success the session is done; on failure it stays
    // held, and releasing it calls C_CloseSession once more (result ignored).
    std::expected<void, Pkcs11Failure> close();

  private:
    Session(SharedModule module, CK_SLOT_ID slot, CK_SESSION_HANDLE handle)
        : module_(std::move(module)), slot_(slot), handle_(handle) {}

    SharedModule module_;  // null once closed or moved from
    CK_SLOT_ID slot_ = 0;
    CK_SESSION_HANDLE handle_ = 0;
};

// A search or attribute template that owns the values its entries point to.
class ObjectTemplate {
  public:
    ObjectTemplate() = default;
    ObjectTemplate(const ObjectTemplate& other);
    ObjectTemplate& operator=(const ObjectTemplate& other);
    ObjectTemplate(ObjectTemplate&&) = default;
    ObjectTemplate& operator=(ObjectTemplate&&) = default;

    // A CK_ULONG-sized value: CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_KEY_TYPE...
    ObjectTemplate& with_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    ObjectTemplate& with_bytes(CK_ATTRIBUTE_TYPE type, std::span<const std::uint8_t> value);

    // The entries in the order they were added, pointing into this template.
    std::span<CK_ATTRIBUTE> attributes();

  private:
    void point_entries();

    std::vector<std::vector<std::uint8_t>> values_;
    std::vector<CK_ATTRIBUTE> entries_;
};

// CKA_CLASS = CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE = CKC_X_509.
ObjectTemplate x509_certificate_template();
// CKA_CLASS = CKO_PRIVATE_KEY.
ObjectTemplate private_key_template();

// How many handles one C_FindObjects may return.
inline constexpr CK_ULONG kFindObjectsBatch = 10;
// The most handles one search holds: a search still handing out full batches
// beyond them fails as C_FindObjects with CKR_FUNCTION_FAILED.
inline constexpr std::size_t kMaxFoundHandles = kMaxModuleBufferBytes / sizeof(CK_OBJECT_HANDLE);

// Every object matching `search`, in the order the token returns them, each
// once however often the module repeats it. C_FindObjects is repeated while a
// batch comes back full; a count above the room it was given fails the search
// as the module's fault (function FindObjects). A failed
// C_FindObjectsInit fails at once; after it succeeded, C_FindObjectsFinal is
// always called (also after a failed C_FindObjects) and its result ignored.
std::expected<std::vector<CK_OBJECT_HANDLE>, Pkcs11Failure> find_objects(const Session& session,
                                                                         ObjectTemplate search);

// One attribute's value; empty when the token has none to give
// (CK_UNAVAILABLE_INFORMATION: absent, sensitive or not of this object).
using AttributeValue = std::optional<std::vector<std::uint8_t>>;

// The values of `types` for one object, in the same order. A first
// C_GetAttributeValue learns the lengths, a second reads the attributes that
// reported one. CKR_OK, CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID
// and CKR_BUFFER_TOO_SMALL are accepted from either call; any other return
// value fails the read. Each value holds the bytes returned, whatever length
// was announced; one longer than its buffer is absent.
std::expected<std::vector<AttributeValue>, Pkcs11Failure> read_attributes(
    const Session& session, CK_OBJECT_HANDLE object, std::span<const CK_ATTRIBUTE_TYPE> types);

}  // namespace tavrik_sign_core::pkcs11
