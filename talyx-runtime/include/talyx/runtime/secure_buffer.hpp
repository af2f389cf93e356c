#pragma once

// Buffers for secret material (seeds, passwords, expanded keys): wiped with sodium_memzero when
// released, never copied implicitly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace talyx::runtime {

// Overwrites memory with zeros in a way the compiler cannot elide.
void secure_wipe(void* data, std::size_t size);

// A heap buffer of fixed size, zero-initialised, wiped on destruction.
class SecureBuffer {
  public:
    SecureBuffer() = default;
    explicit SecureBuffer(std::size_t size);
    explicit SecureBuffer(std::span<const std::uint8_t> bytes);
    ~SecureBuffer();

    SecureBuffer(SecureBuffer&& other) noexcept;
    SecureBuffer& operator=(SecureBuffer&& other) noexcept;
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;

    SecureBuffer clone() const { return SecureBuffer(span()); }

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<std::uint8_t> span() { return {bytes_.get(), size_}; }
    std::span<const std::uint8_t> span() const { return {bytes_.get(), size_}; }
    // The bytes as text, for passwords held in a secure buffer.
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }

  private:
    void release();

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

// An inline array of N secret bytes, wiped on destruction and when moved from.
template <std::size_t N>
class SecretArray {
  public:
    SecretArray() = default;
    explicit SecretArray(std::span<const std::uint8_t, N> bytes) {
        std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    }
    ~SecretArray() { secure_wipe(bytes_.data(), N); }

    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;
    SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) {
        secure_wipe(other.bytes_.data(), N);
    }
    SecretArray& operator=(SecretArray&& other) noexcept {
        bytes_ = other.bytes_;
        secure_wipe(other.bytes_.data(), N);
        return *this;
    }

    SecretArray clone() const { return SecretArray(std::span<const std::uint8_t, N>(bytes_)); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    std::span<std::uint8_t, N> span() { return bytes_; }
    std::span<const std::uint8_t, N> span() const { return bytes_; }

  private:
    std::array<std::uint8_t, N> bytes_{};
};

}  // namespace talyx::runtime
