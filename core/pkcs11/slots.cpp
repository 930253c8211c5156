#include "core/pkcs11/slots.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/util/utf8.hpp"

namespace tavrik_sign_core::pkcs11 {

std::expected<std::vector<CK_SLOT_ID>, Pkcs11Failure> list_slots(const ModuleContext& module) {
    CK_ULONG count = 0;
    if (auto counted = module.call(fn::C_GetSlotList, CK_TRUE, nullptr, &count); !counted)
        return std::unexpected(std::move(counted.error()));

    constexpr std::size_t kMaxSlots = kMaxModuleBufferBytes / sizeof(CK_SLOT_ID);
    std::vector<CK_SLOT_ID> slots(std::min<std::size_t>(count, kMaxSlots));
    for (std::size_t attempt = 1;; ++attempt) {
        count = static_cast<CK_ULONG>(slots.size());
        auto rv = module.invoke(fn::C_GetSlotList, CK_TRUE, slots.data(), &count);
        if (!rv)
            return std::unexpected(std::move(rv.error()));
        if (*rv == CKR_BUFFER_TOO_SMALL) {
            // More slots appeared since the count was taken. A count the
            // buffer already holds would only be asked for again and again,
            // one beyond any machine's slots cannot be given room, and a
            // reader plugged in now and then settles within a few tries: a
            // list still growing after them grows on every call.
            if (count <= slots.size() || count > kMaxSlots || attempt == kSlotListAttempts)
                return std::unexpected(Pkcs11Failure::returned(fn::C_GetSlotList.name, *rv));
            slots.resize(count);
            continue;
        }
        if (*rv != CKR_OK)
            return std::unexpected(Pkcs11Failure::returned(fn::C_GetSlotList.name, *rv));
        slots.resize(std::min<std::size_t>(count, slots.size()));
        return slots;
    }
}

namespace {

// The clock fields of utcTime: year (4 digits), month, day, hour, minute and
// second (2 each); the two characters after them are reserved.
bool clock_digits_readable(const CK_TOKEN_INFO& info) {
    return std::all_of(info.utcTime, info.utcTime + 14,
                       [](CK_CHAR c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::expected<CK_TOKEN_INFO, Pkcs11Failure> read_token_info(const ModuleContext& module,
                                                            CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    if (auto read = module.call(fn::C_GetTokenInfo, slot, &info); !read)
        return std::unexpected(std::move(read.error()));
    if ((info.flags & CKF_CLOCK_ON_TOKEN) != 0 && !clock_digits_readable(info)) {
        return std::unexpected(Pkcs11Failure::calling("-", CallingFailure::ParseInteger,
                                                      "invalid digit found in string"));
    }
    return info;
}

std::expected<std::vector<CK_SLOT_ID>, Pkcs11Failure> slots_with_token(
    const ModuleContext& module) {
    auto listed = list_slots(module);
    if (!listed)
        return listed;
    std::vector<CK_SLOT_ID> kept;
    for (CK_SLOT_ID slot : *listed) {
        auto info = read_token_info(module, slot);
        if (!info)
            return std::unexpected(std::move(info.error()));
        if ((info->flags & CKF_TOKEN_INITIALIZED) != 0)
            kept.push_back(slot);
    }
    return kept;
}

std::string token_text(std::span<const CK_UTF8CHAR> bytes) {
    std::string text = util::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return std::string(util::trim_unicode_whitespace(text));
}

std::string padded_text(std::span<const CK_UTF8CHAR> field) {
    std::size_t length = field.size();
    while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == '\0')) --length;
    return token_text(field.first(length));
}

std::string token_label(const CK_TOKEN_INFO& info) {
    return padded_text(info.label);
}

}  // namespace tavrik_sign_core::pkcs11
