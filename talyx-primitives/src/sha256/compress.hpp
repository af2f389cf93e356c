#pragma once

// The SHA-256 compression function and header hashing behind the public API: the backends and
// the dispatch between them. Private to the library, its tests and benchmarks.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <talyx/primitives/sha256.hpp>

namespace talyx::primitives::sha256::detail {

using State = std::array<std::uint32_t, 8>;

inline constexpr std::size_t block_size = 64;

inline constexpr State initial_state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline constexpr std::array<std::uint32_t, 64> round_constants{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline std::uint32_t load_be32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

inline void store_be32(std::uint8_t* bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

inline Digest digest_of(const State& state) {
    Digest digest;
    for (std::size_t i = 0; i < state.size(); ++i) {
        store_be32(digest.data() + 4 * i, state[i]);
    }
    return digest;
}

using Block = std::array<std::uint8_t, block_size>;

// A header's last block with the nonce written over bytes 76..79, little-endian.
inline Block with_nonce(std::span<const std::uint8_t, block_size> last_block, std::uint32_t nonce) {
    constexpr std::size_t nonce_offset = 76 - block_size;
    Block block;
    std::copy(last_block.begin(), last_block.end(), block.begin());
    for (std::size_t i = 0; i < 4; ++i) {
        block[nonce_offset + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
    return block;
}

// The one block that hashes a 32-byte digest: the digest, then the padding for 256 bits.
inline Block digest_block(const State& state) {
    Block block{};
    for (std::size_t i = 0; i < state.size(); ++i) {
        store_be32(block.data() + 4 * i, state[i]);
    }
    block[32] = 0x80;
    block[62] = 0x01;  // 256 = 0x0100, the bit length, big-endian in the last eight bytes
    return block;
}

// The nonce is message word 3 of a header's last block (bytes 76..79, little-endian in the header,
// so the word is the nonce byte-swapped).
inline constexpr std::size_t nonce_word = 3;

// The most headers one batch holds: the vector lanes.
inline constexpr std::size_t max_batch = HeaderMidstate::max_batch;

// Each backend offers the same operations:
//   compress                  folds consecutive 64-byte blocks (blocks.size() a multiple of 64)
//                             into the state;
//   double_hash_header        the double hash of an 80-byte block header from its midstate (the
//                             state after its first 64 bytes) and its last block (bytes 64..79,
//                             then the padding), with the nonce written over bytes 76..79;
//   double_hash_header_pair   the same for two nonces, computed together;
//   double_hash_header_batch  the same for the backend's batch of consecutive nonces, also given
//                             rounds_before_nonce of the header.
// The AVX2 and AVX-512 backends have no compression of their own: on those CPUs the single stream
// runs on OpenSSL's block function, which picks its own AVX2, AVX or SSSE3 code.
namespace portable {
inline constexpr std::size_t batch_size = 4;
void compress(State& state, std::span<const std::uint8_t> blocks);
Digest double_hash_header(const State& midstate,
                          std::span<const std::uint8_t, block_size> last_block,
                          std::uint32_t nonce);
std::array<Digest, 2> double_hash_header_pair(const State& midstate,
                                              std::span<const std::uint8_t, block_size> last_block,
                                              std::uint32_t first_nonce,
                                              std::uint32_t second_nonce);
void double_hash_header_batch(const State& midstate, const State& nonce_rounds,
                              std::span<const std::uint8_t, block_size> last_block,
                              std::uint32_t first_nonce, std::span<Digest, batch_size> digests);

// The working variables after the first four rounds of a header's last block, taken with a zero
// nonce word. Rounds 0..2 do not read the nonce and round 3 only adds it to A and E, so adding the
// nonce word to those two gives the state of any nonce; the lanes of the faster backends start
// there.
State rounds_before_nonce(const State& midstate,
                          std::span<const std::uint8_t, block_size> last_block);
}  // namespace portable

// OpenSSL's block function, for the CPUs without the SHA extensions.
namespace openssl_blocks {
void compress(State& state, std::span<const std::uint8_t> blocks);
Digest double_hash_header(const State& midstate,
                          std::span<const std::uint8_t, block_size> last_block,
                          std::uint32_t nonce);
}  // namespace openssl_blocks

namespace sha_extensions {
inline constexpr std::size_t batch_size = 4;
// Whether this CPU has the SHA extensions and the AVX forms of the shuffles the backend uses.
bool cpu_supports();
void compress(State& state, std::span<const std::uint8_t> blocks);
Digest double_hash_header(const State& midstate,
                          std::span<const std::uint8_t, block_size> last_block,
                          std::uint32_t nonce);
std::array<Digest, 2> double_hash_header_pair(const State& midstate,
                                              std::span<const std::uint8_t, block_size> last_block,
                                              std::uint32_t first_nonce,
                                              std::uint32_t second_nonce);
void double_hash_header_batch(const State& midstate, const State& nonce_rounds,
                              std::span<const std::uint8_t, block_size> last_block,
                              std::uint32_t first_nonce, std::span<Digest, batch_size> digests);
}  // namespace sha_extensions

// The vector lanes of the avx2 and avx512 backends: sixteen headers a batch, in one AVX-512
// register or two AVX2 ones.
namespace vector_lanes {
inline constexpr std::size_t batch_size = 16;
// Whether this CPU runs the lanes of the backend, avx2 or avx512.
bool cpu_supports(Backend backend);
void double_hash_header_batch(Backend backend, const State& midstate, const State& nonce_rounds,
                              std::span<const std::uint8_t, block_size> last_block,
                              std::uint32_t first_nonce, std::span<Digest, batch_size> digests);
}  // namespace vector_lanes

bool supported(Backend backend);

// The backend chosen for this process: the fastest the CPU runs, or the portable one when the
// environment variable TALYX_SHA256_PORTABLE is 1, so that a machine with the faster paths can
// still test the slowest one.
Backend detected_backend();

// The backend a process starts with, given what the CPU runs and the value of
// TALYX_SHA256_PORTABLE (nullptr when unset).
Backend choose_backend(const char* force_portable);

void compress(Backend backend, State& state, std::span<const std::uint8_t> blocks);
Digest double_hash_header(Backend backend, const State& midstate,
                          std::span<const std::uint8_t, block_size> last_block,
                          std::uint32_t nonce);
std::array<Digest, 2> double_hash_header_pair(Backend backend, const State& midstate,
                                              std::span<const std::uint8_t, block_size> last_block,
                                              std::uint32_t first_nonce,
                                              std::uint32_t second_nonce);
std::size_t batch_size(Backend backend);
// Fills the first batch_size(backend) digests.
void double_hash_header_batch(Backend backend, const State& midstate, const State& nonce_rounds,
                              std::span<const std::uint8_t, block_size> last_block,
                              std::uint32_t first_nonce, std::span<Digest, max_batch> digests);

// Makes active_backend() return the given backend on the calling thread while it lives, so that
// tests and benchmarks run every backend the CPU supports, not only the fastest. Hashers and
// midstates keep the backend that was active when they were made. The backend must be
// supported().
class ScopedBackendOverride {
  public:
    explicit ScopedBackendOverride(Backend backend);
    ~ScopedBackendOverride();
    ScopedBackendOverride(const ScopedBackendOverride&) = delete;
    ScopedBackendOverride& operator=(const ScopedBackendOverride&) = delete;

  private:
    std::optional<Backend> previous_;
};

}  // namespace talyx::primitives::sha256::detail
