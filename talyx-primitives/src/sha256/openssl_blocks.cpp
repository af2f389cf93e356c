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
    State inner = midstate;
    compress(inner, with_nonce(last_block, nonce));
    State outer = initial_state;
    compress(outer, digest_block(inner));
    return digest_of(outer);
}

}  // namespace talyx::primitives::sha256::detail::openssl_blocks
