// The compression function on OpenSSL's block function, for CPUs without the SHA extensions:
// OpenSSL picks its own AVX2, AVX or SSSE3 code for the message schedule, faster there than the
// portable rounds.

// The block function is reached only through the low-level interface, deprecated but kept in
// OpenSSL 3; the EVP interface has no way in with a state of our own.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <algorithm>

#include <openssl/sha.h>

#include "sha256/compress.hpp"

namespace talyx::primitives::sha256::detail::openssl_blocks {

void compress(State& state, std::span<const std::uint8_t> blocks) {
    // With nothing buffered and whole blocks, SHA256_Update hands every block straight to the
    // block function; the length counters it keeps are not used.
    SHA256_CTX context{};
    static_assert(sizeof(context.h) == sizeof(State));
    std::ranges::copy(state, context.h);
    SHA256_Update(&context, blocks.data(), blocks.size());
    std::copy_n(context.h, state.size(), state.begin());
}

Digest double_hash_header(const State& midstate,
                          std::span<const std::uint8_t, block_size> last_block,
                          std::uint32_t nonce) {
    constexpr std::size_t nonce_offset = 76 - block_size;
    std::array<std::uint8_t, block_size> block;
    std::ranges::copy(last_block, block.begin());
    for (std::size_t i = 0; i < 4; ++i) {
        block[nonce_offset + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
    State inner = midstate;
    compress(inner, block);

    // The outer hash's one block: the inner digest, then the padding for 256 bits.
    block.fill(0);
    const Digest inner_digest = digest_of(inner);
    std::ranges::copy(inner_digest, block.begin());
    block[32] = 0x80;
    block[62] = 0x01;
    State outer = initial_state;
    compress(outer, block);
    return digest_of(outer);
}

}  // namespace talyx::primitives::sha256::detail::openssl_blocks
