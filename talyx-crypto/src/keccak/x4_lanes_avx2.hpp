#pragma once

// Moving four Keccak states in and out of the vector layout of the x86 backends of keccak_x4:
// lane i of the four states in the four 64-bit elements of vector i. Included only by files whose
// callers are compiled for AVX2 or above.

#include <array>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>
#include <span>

#include <talyx/crypto/keccak.hpp>

#define TALYX_KECCAK_AVX2_INLINE [[gnu::target("avx2"), gnu::always_inline]] inline

namespace talyx::crypto::keccak_x4::avx2_lanes {

// Transposes four rows of four 64-bit values; its own inverse.
TALYX_KECCAK_AVX2_INLINE void transpose(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
    const __m256i t0 = _mm256_unpacklo_epi64(r0, r1);
    const __m256i t1 = _mm256_unpackhi_epi64(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi64(r2, r3);
    const __m256i t3 = _mm256_unpackhi_epi64(r2, r3);
    r0 = _mm256_permute2x128_si256(t0, t2, 0x20);
    r1 = _mm256_permute2x128_si256(t1, t3, 0x20);
    r2 = _mm256_permute2x128_si256(t0, t2, 0x31);
    r3 = _mm256_permute2x128_si256(t1, t3, 0x31);
}

TALYX_KECCAK_AVX2_INLINE __m256i load(const KeccakState& state, std::size_t lane) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&state[lane]));
}

TALYX_KECCAK_AVX2_INLINE void store(KeccakState& state, std::size_t lane, __m256i value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&state[lane]), value);
}

// The four states into vectors a[0..24].
TALYX_KECCAK_AVX2_INLINE void gather(__m256i (&a)[25], std::span<const KeccakState, 4> states) {
    for (std::size_t lane = 0; lane < 24; lane += 4) {
        __m256i r0 = load(states[0], lane);
        __m256i r1 = load(states[1], lane);
        __m256i r2 = load(states[2], lane);
        __m256i r3 = load(states[3], lane);
        transpose(r0, r1, r2, r3);
        a[lane] = r0;
        a[lane + 1] = r1;
        a[lane + 2] = r2;
        a[lane + 3] = r3;
    }
    a[24] = _mm256_setr_epi64x(
        static_cast<long long>(states[0][24]), static_cast<long long>(states[1][24]),
        static_cast<long long>(states[2][24]), static_cast<long long>(states[3][24]));
}

// Vectors a[0..24] back into the four states.
TALYX_KECCAK_AVX2_INLINE void scatter(std::span<KeccakState, 4> states, const __m256i (&a)[25]) {
    for (std::size_t lane = 0; lane < 24; lane += 4) {
        __m256i r0 = a[lane];
        __m256i r1 = a[lane + 1];
        __m256i r2 = a[lane + 2];
        __m256i r3 = a[lane + 3];
        transpose(r0, r1, r2, r3);
        store(states[0], lane, r0);
        store(states[1], lane, r1);
        store(states[2], lane, r2);
        store(states[3], lane, r3);
    }
    alignas(32) std::array<std::uint64_t, 4> last;
    _mm256_store_si256(reinterpret_cast<__m256i*>(last.data()), a[24]);
    for (std::size_t j = 0; j < 4; ++j) {
        states[j][24] = last[j];
    }
}

}  // namespace talyx::crypto::keccak_x4::avx2_lanes
