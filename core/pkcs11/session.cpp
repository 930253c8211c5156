#include "core/pkcs11/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace tavrik_sign_core::pkcs11 {

std::expected<Session, Pkcs11Failure> Session::open(SharedModule module, CK_SLOT_ID slot) {
    CK_SESSION_HANDLE handle = 0;
    auto opened =
        module->call(fn::C_OpenSession, slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle);
    if (!opened)
        return std::unexpected(std::move(opened.error()));
    return Session(std::move(module), slot, handle);
}

Session::Session(Session&& other) noexcept
    : module_(std::move(other.module_)), slot_(other.slot_), handle_(other.handle_) {}

Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        if (module_)
            (void)close();
        module_ = std::move(other.module_);
        slot_ = other.slot_;
        handle_ = other.handle_;
    }
    return *this;
}

Session::~Session() {
    if (module_)
        (void)module_->invoke(fn::C_CloseSession, handle_);
}

std::expected<void, Pkcs11Failure> Session::close() {
    if (!module_)
        return {};
    auto closed = module_->call(fn::C_CloseSession, handle_);
    if (closed)
        module_.reset();
    return closed;
}

ObjectTemplate::ObjectTemplate(const ObjectTemplate& other)
    : values_(other.values_), entries_(other.entries_) {
    point_entries();
}

ObjectTemplate& ObjectTemplate::operator=(const ObjectTemplate& other) {
    if (this != &other) {
        values_ = other.values_;
        entries_ = other.entries_;
        point_entries();
    }
    return *this;
}

ObjectTemplate& ObjectTemplate::with_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return with_bytes(type, bytes);
}

ObjectTemplate& ObjectTemplate::with_bytes(CK_ATTRIBUTE_TYPE type,
                                           std::span<const std::uint8_t> value) {
    values_.emplace_back(value.begin(), value.end());
    entries_.push_back(CK_ATTRIBUTE{type, nullptr, static_cast<CK_ULONG>(value.size())});
    point_entries();
    return *this;
}

std::span<CK_ATTRIBUTE> ObjectTemplate::attributes() {
    return entries_;
}

// The values move when `values_` grows or is copied; the entries follow them.
void ObjectTemplate::point_entries() {
    for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].pValue = values_[i].data();
}

ObjectTemplate x509_certificate_template() {
    ObjectTemplate search;
    search.with_ulong(CKA_CLASS, CKO_CERTIFICATE).with_ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    return search;
}

ObjectTemplate private_key_template() {
    ObjectTemplate search;
    search.with_ulong(CKA_CLASS, CKO_PRIVATE_KEY);
    return search;
}

namespace {

// Keeps the first of every handle a module handed out more than once, in the
// order found: one object is one object, however often a driver names it.
void drop_repeated(std::vector<CK_OBJECT_HANDLE>& handles) {
    std::vector<CK_OBJECT_HANDLE> sorted = handles;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end())
        return;  // the usual answer: nothing repeated
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<bool> seen(sorted.size(), false);
    std::erase_if(handles, [&](CK_OBJECT_HANDLE handle) {
        const auto place = static_cast<std::size_t>(
            std::lower_bound(sorted.begin(), sorted.end(), handle) - sorted.begin());
        const bool repeated = seen[place];
        seen[place] = true;
        return repeated;
    });
}

}  // namespace

std::expected<std::vector<CK_OBJECT_HANDLE>, Pkcs11Failure> find_objects(const Session& session,
                                                                         ObjectTemplate search) {
    const ModuleContext& module = session.module();
    auto attributes = search.attributes();
    auto started = module.call(fn::C_FindObjectsInit, session.handle(), attributes.data(),
                               static_cast<CK_ULONG>(attributes.size()));
    if (!started)
        return std::unexpected(std::move(started.error()));

    std::vector<CK_OBJECT_HANDLE> handles;
    std::expected<void, Pkcs11Failure> batch_read;
    CK_ULONG returned = kFindObjectsBatch;
    while (returned == kFindObjectsBatch) {
        // A module that hands out full batches for ever would be asked for
        // ever, its handles held until memory ran out.
        if (handles.size() >= kMaxFoundHandles) {
            batch_read = std::unexpected(
                Pkcs11Failure::returned(fn::C_FindObjects.name, CKR_FUNCTION_FAILED));
            break;
        }
        CK_OBJECT_HANDLE batch[kFindObjectsBatch] = {};
        returned = 0;
        batch_read =
            module.call(fn::C_FindObjects, session.handle(), batch, kFindObjectsBatch, &returned);
        if (!batch_read)
            break;
        // Handles beyond the room given were never written: what the module
        // says it found is not what it handed out.
        if (returned > kFindObjectsBatch) {
            batch_read = std::unexpected(Pkcs11Failure::calling(
                fn::C_FindObjects.name, CallingFailure::ModuleFault,
                fmt::format("{} handles returned where at most {} were asked for", returned,
                            kFindObjectsBatch)));
            break;
        }
        handles.insert(handles.end(), batch, batch + returned);
    }
    (void)module.invoke(fn::C_FindObjectsFinal, session.handle());
    if (!batch_read)
        return std::unexpected(std::move(batch_read.error()));
    drop_repeated(handles);
    return handles;
}

namespace {

struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
};

bool accepted_from_attribute_read(CK_RV rv) {
    return rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID ||
           rv == CKR_BUFFER_TOO_SMALL;
}

std::expected<void, Pkcs11Failure> get_attribute_value(const Session& session,
                                                       CK_OBJECT_HANDLE object,
                                                       std::span<CK_ATTRIBUTE> entries) {
    auto rv = session.module().invoke(fn::C_GetAttributeValue, session.handle(), object,
                                      entries.data(), static_cast<CK_ULONG>(entries.size()));
    if (!rv)
        return std::unexpected(std::move(rv.error()));
    if (!accepted_from_attribute_read(*rv))
        return std::unexpected(Pkcs11Failure::returned(fn::C_GetAttributeValue.name, *rv));
    return {};
}

}  // namespace

std::expected<std::vector<AttributeValue>, Pkcs11Failure> read_attributes(
    const Session& session, CK_OBJECT_HANDLE object, std::span<const CK_ATTRIBUTE_TYPE> types) {
    std::vector<CK_ATTRIBUTE> lengths;
    lengths.reserve(types.size());
    for (CK_ATTRIBUTE_TYPE type : types) lengths.push_back(CK_ATTRIBUTE{type, nullptr, 0});
    if (auto learned = get_attribute_value(session, object, lengths); !learned)
        return std::unexpected(std::move(learned.error()));

    std::vector<AttributeValue> values(types.size());
    std::vector<CK_ATTRIBUTE> reads;
    std::vector<std::size_t> positions;  // index in `types` of each entry of `reads`
    std::size_t room = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // A length no value could have cannot be read any more than an
        // unavailable one.
        if (lengths[i].ulValueLen == CK_UNAVAILABLE_INFORMATION ||
            lengths[i].ulValueLen > kMaxModuleBufferBytes)
            continue;
        reads.push_back(CK_ATTRIBUTE{types[i], nullptr, lengths[i].ulValueLen});
        positions.push_back(i);
        room += lengths[i].ulValueLen;
    }
    if (reads.empty())
        return values;
    // The values are read into one scratch block of the announced lengths,
    // and then each is kept at the length the module returned. The block
    // starts as zeros, so that a byte the module never wrote reads as zero
    // rather than as whatever the heap held; calloc takes fresh pages for a
    // large block already zeroed, so room a module announces but never
    // fills still costs no memory.
    const std::unique_ptr<std::uint8_t[], FreeMemory> scratch(
        static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(room, 1), 1)));
    if (!scratch)
        throw std::bad_alloc();
    std::size_t offset = 0;
    for (CK_ATTRIBUTE& read : reads) {
        read.pValue = scratch.get() + offset;
        offset += read.ulValueLen;
    }
    if (auto read = get_attribute_value(session, object, reads); !read)
        return std::unexpected(std::move(read.error()));

    for (std::size_t k = 0; k < reads.size(); ++k) {
        CK_ULONG length = reads[k].ulValueLen;
        if (length == CK_UNAVAILABLE_INFORMATION || length > lengths[positions[k]].ulValueLen)
            continue;
        const auto* bytes = static_cast<const std::uint8_t*>(reads[k].pValue);
        values[positions[k]].emplace(bytes, bytes + length);
    }
    return values;
}

}  // namespace tavrik_sign_core::pkcs11
