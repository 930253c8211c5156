#pragma once

// The token PIN. Its bytes live in memory of their own, kept out of swap and
// out of core dumps while the PIN lives and overwritten with zeros before it
// is released; it can be moved but never copied, and there is deliberately no
// way to print or format it.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/platform/secrets.hpp"

namespace tavrik_sign_core::pkcs11 {

class SecretPin {
  public:
    SecretPin() = default;
    // Takes the text and wipes the caller's string, including any spare
    // capacity that held earlier bytes.
    explicit SecretPin(std::string&& text);
    // Copies the bytes; wiping the source is the caller's duty.
    explicit SecretPin(std::string_view text);

    SecretPin(SecretPin&& other) noexcept;
    SecretPin& operator=(SecretPin&& other) noexcept;
    SecretPin(const SecretPin&) = delete;
    SecretPin& operator=(const SecretPin&) = delete;
    ~SecretPin();

    // The PIN's UTF-8 bytes, for the login call only.
    std::string_view reveal() const { return {bytes_.data(), size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

  private:
    void wipe() noexcept;

    platform::LockedBytes bytes_;
    std::size_t size_ = 0;
};

}  // namespace tavrik_sign_core::pkcs11
