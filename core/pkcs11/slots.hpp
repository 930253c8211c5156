#pragma once

// The slots of one module that hold an initialised token, and the texts of
// the blank-padded fields PKCS#11 hands out.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/pkcs11/cryptoki.hpp"
#include "core/pkcs11/failure.hpp"
#include "core/pkcs11/module.hpp"

namespace tavrik_sign_core::pkcs11 {

// How many times C_GetSlotList is given a buffer before a list that keeps
// outgrowing it fails with CKR_BUFFER_TOO_SMALL.
inline constexpr std::size_t kSlotListAttempts = 4;

// The slots with a token present, in the order the module returns them:
// C_GetSlotList (tokenPresent CK_TRUE) without a buffer for the count, then
// with a buffer, again with the new count while it answers CKR_BUFFER_TOO_SMALL
// (at most kSlotListAttempts times in all).
std::expected<std::vector<CK_SLOT_ID>, Pkcs11Failure> list_slots(const ModuleContext& module);

// C_GetTokenInfo for `slot`. With CKF_CLOCK_ON_TOKEN set, a utcTime whose date
// and time digits do not read as numbers is a failure (ParseInteger).
std::expected<CK_TOKEN_INFO, Pkcs11Failure> read_token_info(const ModuleContext& module,
                                                            CK_SLOT_ID slot);

// The listed slots whose token has CKF_TOKEN_INITIALIZED, in slot-list order.
// Any failure on the way fails the whole listing.
std::expected<std::vector<CK_SLOT_ID>, Pkcs11Failure> slots_with_token(const ModuleContext& module);

// An attribute as text: UTF-8 with invalid sequences replaced by U+FFFD,
// leading and trailing white space removed.
std::string token_text(std::span<const CK_UTF8CHAR> bytes);

// A fixed-size field of the module's structures (token label, manufacturer,
// model, serial number, slot description) as text. Its padding is dropped
// first: trailing blanks, and trailing NUL bytes, which some modules fill
// such fields with where blanks belong; then as token_text.
std::string padded_text(std::span<const CK_UTF8CHAR> field);

// The token's label as text.
std::string token_label(const CK_TOKEN_INFO& info);

}  // namespace tavrik_sign_core::pkcs11
