#include "core/pkcs11/secret_pin.hpp"

#include <algorithm>
#include <utility>

namespace tavrik_sign_core::pkcs11 {

SecretPin::SecretPin(std::string_view text) : bytes_(text.size()), size_(text.size()) {
    std::copy(text.begin(), text.end(), bytes_.data());
}

SecretPin::SecretPin(std::string&& text) : SecretPin(std::string_view(text)) {
    // Growing to the capacity never reallocates, and makes every byte the
    // string owns writable, so the wipe also reaches bytes past its end.
    text.resize(text.capacity());
    platform::wipe_bytes(text.data(), text.size());
    text.clear();
}

SecretPin::SecretPin(SecretPin&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretPin& SecretPin::operator=(SecretPin&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretPin::~SecretPin() {
    wipe();
}

void SecretPin::wipe() noexcept {
    // Zeroed, unlocked and released by the memory itself.
    bytes_ = platform::LockedBytes();
    size_ = 0;
}

}  // namespace tavrik_sign_core::pkcs11
