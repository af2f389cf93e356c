#pragma once

// SHA-256 (FIPS 180-4) and the double SHA-256 of txids and block headers. The backend is chosen
// once, at first use: the x86 SHA extensions when the CPU has them; else, for the miner's headers,
// 16 lanes on AVX-512 or AVX2, with OpenSSL's block function for everything else; portable C++
// otherwise. All give the same digests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace talyx::primitives::sha256 {

using Digest = std::array<std::uint8_t, 32>;

enum class Backend { portable, sha_extensions, avx2, avx512 };

// The backend this process uses: the first of sha_extensions, avx512 and avx2 that the CPU
// supports, portable when none is or when the environment variable TALYX_SHA256_PORTABLE is 1.
Backend active_backend();

// Incremental hashing: any number of update() calls, then one finish().
class Hasher {
  public:
    Hasher();
    void update(std::span<const std::uint8_t> data);
    // Pads and returns the digest; the hasher is spent afterwards.
    Digest finish();

  private:
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
    Backend backend_;
};

Digest hash(std::span<const std::uint8_t> data);

// SHA-256(SHA-256(data)).
Digest double_hash(std::span<const std::uint8_t> data);

// The state after the first 64 bytes of an 80-byte block header, so that a miner changes only
// the nonce (bytes 76..79, little-endian) and pays two compressions per header.
class HeaderMidstate {
  public:
    explicit HeaderMidstate(std::span<const std::uint8_t, 80> header);

    // The double hash of the header with the given nonce.
    Digest double_hash(std::uint32_t nonce) const;

    // The double hashes of two headers that differ only in their nonces, computed together (on
    // the SHA extensions, with the instructions of both interleaved).
    std::array<Digest, 2> double_hash_pair(std::uint32_t first_nonce,
                                           std::uint32_t second_nonce) const;

    // The most headers one batch holds.
    static constexpr std::size_t max_batch = 16;
    using Batch = std::array<Digest, max_batch>;

    // How many consecutive nonces one double_hash_batch() call hashes: 4, or 16 on the vector
    // lanes of AVX2 and AVX-512.
    std::size_t batch_size() const;

    // The miner's fastest path: the double hashes of the headers with the nonces first_nonce,
    // first_nonce + 1, ..., first_nonce + batch_size() - 1 into the first batch_size() digests.
    // The last nonce must not pass 2^32 - 1.
    void double_hash_batch(std::uint32_t first_nonce, Batch& digests) const;

  private:
    std::array<std::uint32_t, 8> midstate_;
    // The header's second block: bytes 64..79 followed by the padding for 80 bytes; the nonce
    // goes into bytes 12..15.
    std::array<std::uint8_t, 64> last_block_;
    // The state after the last block's first four rounds with a zero nonce word, shared by all
    // nonces but for an addition.
    std::array<std::uint32_t, 8> nonce_rounds_;
    Backend backend_;
};

}  // namespace talyx::primitives::sha256
