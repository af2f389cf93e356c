// The miner's header batch on vector lanes, for CPUs without the SHA extensions: sixteen headers
// that differ only in their nonces, one per element of a vector. The message schedule and rounds
// of SHA-256 are the same for every lane, so sixteen headers cost about what one costs. Written
// once on the compiler's generic vectors and compiled into two entry points, each with its target
// attribute so that only they use the wider instructions: on AVX-512 the sixteen lanes fill one
// register, on AVX2 two, whose independent instructions overlap.

#if defined(__x86_64__)

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sha256/compress.hpp"

namespace talyx::primitives::sha256::detail {
namespace {

// Inlined into each entry point and compiled there for its target. No vector crosses a call, so
// the warning about the calling convention of vectors wider than the baseline's does not apply.
#define TALYX_LANES_INLINE __attribute__((always_inline)) inline
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpsabi"

constexpr std::size_t lane_count = 16;
static_assert(vector_lanes::batch_size == lane_count);

typedef std::uint32_t Vector __attribute__((vector_size(4 * lane_count)));

TALYX_LANES_INLINE Vector splat(std::uint32_t value) {
    return Vector{} + value;
}

TALYX_LANES_INLINE Vector rotr(Vector x, int bits) {
    return (x >> bits) | (x << (32 - bits));
}

TALYX_LANES_INLINE Vector swap_bytes(Vector x) {
    return (x << 24) | ((x << 8) & 0x00ff0000) | ((x >> 8) & 0x0000ff00) | (x >> 24);
}

// Unrolled fully, the two hashes' loops would outgrow the instruction caches and the decoders
// would fall behind the vector units; four rounds a turn keep the code small.
TALYX_LANES_INLINE void extend_schedule(std::array<Vector, 64>& w) {
#pragma clang loop unroll_count(4)
    for (std::size_t i = 16; i < 64; ++i) {
        const Vector s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const Vector s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
}

// Rounds `first`..63 on the working variables (A..H). The majority is taken as
// B ^ ((A ^ B) & (B ^ C)), whose B ^ C is the last round's A ^ B: one operation fewer.
TALYX_LANES_INLINE void run_rounds(std::size_t first, std::array<Vector, 8>& work,
                                   const std::array<Vector, 64>& w) {
    auto& [a, b, c, d, e, f, g, h] = work;
    Vector b_xor_c = b ^ c;
#pragma clang loop unroll_count(4)
    for (std::size_t i = first; i < 64; ++i) {
        const Vector sigma1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const Vector choose = g ^ (e & (f ^ g));
        const Vector t1 = h + sigma1 + choose + splat(round_constants[i]) + w[i];
        const Vector sigma0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const Vector a_xor_b = a ^ b;
        const Vector majority = b ^ (a_xor_b & b_xor_c);
        b_xor_c = a_xor_b;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + sigma0 + majority;
    }
}

// The lanes hash the nonces first_nonce, first_nonce + 1, ... (the caller keeps the last at most
// 2^32 - 1) and write one digest each.
TALYX_LANES_INLINE void double_hash_lanes(const State& midstate, const State& nonce_rounds,
                                          std::span<const std::uint8_t, block_size> last_block,
                                          std::uint32_t first_nonce,
                                          std::span<Digest, lane_count> digests) {
    Vector nonces = splat(first_nonce);
    for (std::size_t lane = 0; lane < lane_count; ++lane) {
        nonces[lane] += static_cast<std::uint32_t>(lane);
    }
    const Vector nonce_words = swap_bytes(nonces);

    // The inner hash's last block. Rounds 0..2 do not read the nonce and round 3 only adds it to A
    // and E, so every lane starts at round 4 from the shared state after round 3.
    std::array<Vector, 64> w;
    for (std::size_t i = 0; i < 16; ++i) {
        w[i] = splat(load_be32(last_block.data() + 4 * i));
    }
    w[nonce_word] = nonce_words;
    std::array<Vector, 8> work;
    for (std::size_t i = 0; i < 8; ++i) {
        work[i] = splat(nonce_rounds[i]);
    }
    work[0] += nonce_words;
    work[4] += nonce_words;
    extend_schedule(w);
    run_rounds(4, work, w);
    for (std::size_t i = 0; i < 8; ++i) {
        work[i] += splat(midstate[i]);
    }

    // The outer hash: the inner digest's words followed by the padding for 256 bits, from the
    // initial state.
    for (std::size_t i = 0; i < 8; ++i) {
        w[i] = work[i];
    }
    w[8] = splat(0x80000000);
    for (std::size_t i = 9; i < 15; ++i) {
        w[i] = splat(0);
    }
    w[15] = splat(256);
    for (std::size_t i = 0; i < 8; ++i) {
        work[i] = splat(initial_state[i]);
    }
    extend_schedule(w);
    run_rounds(0, work, w);

    // The words go out through a plain array first: storing each digest word straight from its
    // vector element ran 7% slower.
    std::array<std::array<std::uint32_t, lane_count>, 8> words;
    for (std::size_t i = 0; i < 8; ++i) {
        const Vector word = work[i] + splat(initial_state[i]);
        for (std::size_t lane = 0; lane < lane_count; ++lane) {
            words[i][lane] = word[lane];
        }
    }
    for (std::size_t lane = 0; lane < lane_count; ++lane) {
        for (std::size_t i = 0; i < 8; ++i) {
            store_be32(digests[lane].data() + 4 * i, words[i][lane]);
        }
    }
}

__attribute__((target("avx2"))) void double_hash_on_avx2(
    const State& midstate, const State& nonce_rounds,
    std::span<const std::uint8_t, block_size> last_block, std::uint32_t first_nonce,
    std::span<Digest, lane_count> digests) {
    double_hash_lanes(midstate, nonce_rounds, last_block, first_nonce, digests);
}

__attribute__((target("avx512f"))) void double_hash_on_avx512(
    const State& midstate, const State& nonce_rounds,
    std::span<const std::uint8_t, block_size> last_block, std::uint32_t first_nonce,
    std::span<Digest, lane_count> digests) {
    double_hash_lanes(midstate, nonce_rounds, last_block, first_nonce, digests);
}

#pragma clang diagnostic pop

}  // namespace

bool vector_lanes::cpu_supports(Backend backend) {
    // Also asks whether the operating system saves the wider registers.
    __builtin_cpu_init();
    switch (backend) {
        case Backend::avx2:
            return __builtin_cpu_supports("avx2");
        case Backend::avx512:
            return __builtin_cpu_supports("avx512f");
        default:
            return false;
    }
}

void vector_lanes::double_hash_header_batch(Backend backend, const State& midstate,
                                            const State& nonce_rounds,
                                            std::span<const std::uint8_t, block_size> last_block,
                                            std::uint32_t first_nonce,
                                            std::span<Digest, batch_size> digests) {
    if (backend == Backend::avx512) {
        double_hash_on_avx512(midstate, nonce_rounds, last_block, first_nonce, digests);
    } else {
        double_hash_on_avx2(midstate, nonce_rounds, last_block, first_nonce, digests);
    }
}

}  // namespace talyx::primitives::sha256::detail

#endif
