#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string.h>  // explicit_bzero
#include <cstring>
#include <new>
#include <utility>

#include "core/platform/secrets.hpp"

namespace tavrik_sign_core::platform {

void make_process_undumpable() noexcept {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void wipe_bytes(void* bytes, std::size_t size) noexcept {
    if (bytes != nullptr && size > 0)
        ::explicit_bzero(bytes, size);
}

// Whole pages of their own: locking and unlocking work on pages, so a page
// shared with other data would be unlocked with the first secret released.
LockedBytes::LockedBytes(std::size_t size) {
    if (size == 0)
        return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t mapped = (size + page - 1) / page * page;
    void* memory =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    // Both are protections on top: past the limit on locked memory, or on a
    // system without them, the bytes are still wiped on release.
    ::mlock(memory, mapped);
    ::madvise(memory, mapped, MADV_DONTDUMP);
    bytes_ = static_cast<char*>(memory);
    size_ = mapped;
}

LockedBytes::LockedBytes(LockedBytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LockedBytes& LockedBytes::operator=(LockedBytes&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

LockedBytes::~LockedBytes() {
    release();
}

void LockedBytes::release() noexcept {
    if (bytes_ == nullptr)
        return;
    wipe_bytes(bytes_, size_);
    ::munlock(bytes_, size_);
    ::munmap(bytes_, size_);
    bytes_ = nullptr;
    size_ = 0;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBuffer::~SecretBuffer() = default;

void SecretBuffer::push_back(char byte) {
    if (size_ == bytes_.size()) {
        // The old block is wiped as it is released.
        LockedBytes larger(bytes_.size() == 0 ? 64 : bytes_.size() * 2);
        if (size_ > 0)
            std::memcpy(larger.data(), bytes_.data(), size_);
        bytes_ = std::move(larger);
    }
    bytes_.data()[size_++] = byte;
}

void SecretBuffer::clear() noexcept {
    bytes_ = LockedBytes();
    size_ = 0;
}

}  // namespace tavrik_sign_core::platform
