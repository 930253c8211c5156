#pragma once

// What keeps a secret inside this process while it holds one: no core dump
// and no reading of its memory by other processes of the user, memory for
// the secret's bytes that is never written to swap, and the one wipe.

#include <cstddef>
#include <string_view>

namespace tavrik_sign_core::platform {

// The process writes no core dump, and other processes of the same user can
// no longer trace it or read its memory and environment. Called first thing
// at start; where the system refuses, the process goes on as it was.
void make_process_undumpable() noexcept;

// Overwrites the bytes with zeros in a way the compiler may not drop: the
// one way any secret of the program is wiped.
void wipe_bytes(void* bytes, std::size_t size) noexcept;

// Memory of its own for a secret's bytes: kept in RAM while it lives (when
// the system's limit on locked memory allows), left out of any core dump,
// and overwritten with zeros before it is unlocked and released. Throws
// std::bad_alloc when no memory can be had.
class LockedBytes {
  public:
    LockedBytes() = default;
    explicit LockedBytes(std::size_t size);
    LockedBytes(LockedBytes&& other) noexcept;
    LockedBytes& operator=(LockedBytes&& other) noexcept;
    LockedBytes(const LockedBytes&) = delete;
    LockedBytes& operator=(const LockedBytes&) = delete;
    ~LockedBytes();

    char* data() const { return bytes_; }
    // At least the size asked for.
    std::size_t size() const { return size_; }

  private:
    void release() noexcept;

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// Bytes that are overwritten with zeros before their memory is released: on
// destruction, on clear and when the buffer grows into a larger block. Their
// memory is kept out of swap meanwhile (LockedBytes).
class SecretBuffer {
  public:
    SecretBuffer() = default;
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer();

    void push_back(char byte);
    void clear() noexcept;

    std::string_view view() const { return {bytes_.data(), size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

  private:
    LockedBytes bytes_;
    std::size_t size_ = 0;
};

}  // namespace tavrik_sign_core::platform
