#pragma once

// What keeps a secret inside this process while it holds one: no core dump
// and no reading of its memory by other processes of the user, and memory
// for the secret's bytes that is never written to swap.

#include <cstddef>

namespace tavrik_sign_core::platform {

// The process writes no core dump, and other processes of the same user can
// no longer trace it or read its memory and environment. Called first thing
// at start; where the system refuses, the process goes on as it was.
void make_process_undumpable() noexcept;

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

}  // namespace tavrik_sign_core::platform
