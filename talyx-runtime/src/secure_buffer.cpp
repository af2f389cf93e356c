/*
 * Owns bytes that are wiped before their memory is freed. Destruction and move assignment both go
 * through release, which wipes first and frees second; a move hands over the allocation without
 * copying the bytes.
 */
#include <algorithm>
#include <utility>

#include <sodium.h>

#include <talyx/runtime/secure_buffer.hpp>

namespace talyx::runtime {

void secure_wipe(void* data, std::size_t size) {
    if (size != 0) {
        sodium_memzero(data, size);
    }
}

SecureBuffer::SecureBuffer(std::size_t size)
    : bytes_(std::make_unique<std::uint8_t[]>(size)), size_(size) {}

SecureBuffer::SecureBuffer(std::span<const std::uint8_t> bytes) : SecureBuffer(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), bytes_.get());
}

SecureBuffer::~SecureBuffer() {
    release();
}

// Moving a unique_ptr nulls it but a plain size would stay, so it is set to 0 and the source
// becomes an empty buffer.
SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
    // Without this check a self-move would wipe and free the very bytes it should keep.
    if (this != &other) {
        release();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecureBuffer::release() {
    if (bytes_) {
        secure_wipe(bytes_.get(), size_);
        bytes_.reset();
    }
    size_ = 0;
}

}  // namespace talyx::runtime
