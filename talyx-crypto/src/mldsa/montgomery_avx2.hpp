#pragma once

// Montgomery multiplication on eight 32-bit lanes, for the AVX2 kernels. Each lane computes
// exactly what montgomery_reduce computes for the product, so the AVX2 and portable kernels give
// the same representatives, not only the same residues. Only x86 includes this header.

#include <array>
#include <cstdint>
#include <immintrin.h>

#include "mldsa/poly.hpp"

#define TALYX_MLDSA_AVX2_INLINE [[gnu::target("avx2"), gnu::always_inline]] inline

namespace talyx::crypto::mldsa::avx2 {

// z * q^-1 mod 2^32: multiplying a by it gives the Montgomery quotient of a * z directly.
constexpr std::int32_t times_q_inverse(std::int32_t z) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(z) *
                                     static_cast<std::uint32_t>(kQInverse));
}

// A multiplier per lane, also shifted into the even positions for the odd lanes' products,
// with its precomputed quotient factor.
struct Twiddle {
    __m256i value;
    __m256i odd;
    __m256i q_inverse;
};

TALYX_MLDSA_AVX2_INLINE __m256i odd_lanes(__m256i a) {
    return _mm256_castps_si256(_mm256_movehdup_ps(_mm256_castsi256_ps(a)));
}

// Every lane multiplies by z; z_q_inverse = times_q_inverse(z).
TALYX_MLDSA_AVX2_INLINE Twiddle broadcast_twiddle(std::int32_t z, std::int32_t z_q_inverse) {
    const __m256i value = _mm256_set1_epi32(z);
    return {value, value, _mm256_set1_epi32(z_q_inverse)};
}

// Lane i multiplies by zetas[i]; zetas_q_inverse[i] = times_q_inverse(zetas[i]).
TALYX_MLDSA_AVX2_INLINE Twiddle lane_twiddle(const std::int32_t* zetas,
                                             const std::int32_t* zetas_q_inverse) {
    const __m256i value = _mm256_load_si256(reinterpret_cast<const __m256i*>(zetas));
    return {value, odd_lanes(value),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(zetas_q_inverse))};
}

// Joins the high halves of the 64-bit lanes of even (for lanes 0, 2, ...) and odd.
TALYX_MLDSA_AVX2_INLINE __m256i high_halves(__m256i even, __m256i odd) {
    return _mm256_blend_epi32(odd_lanes(even), odd, 0xAA);
}

// a * z * 2^-32 per lane, |result| < q for |a * z| < 2^31 q.
TALYX_MLDSA_AVX2_INLINE __m256i multiply(__m256i a, const Twiddle& z) {
    const __m256i q = _mm256_set1_epi32(kQ);
    const __m256i product_even = _mm256_mul_epi32(a, z.value);
    const __m256i product_odd = _mm256_mul_epi32(odd_lanes(a), z.odd);
    const __m256i quotient = _mm256_mullo_epi32(a, z.q_inverse);
    const __m256i correction_even = _mm256_mul_epi32(quotient, q);
    const __m256i correction_odd = _mm256_mul_epi32(odd_lanes(quotient), q);
    // The low halves of product and correction are equal, so the difference is exact.
    return high_halves(_mm256_sub_epi64(product_even, correction_even),
                       _mm256_sub_epi64(product_odd, correction_odd));
}

// montgomery_reduce of 64-bit sums held as the even lanes (sum_even) and odd lanes (sum_odd).
TALYX_MLDSA_AVX2_INLINE __m256i reduce_sums(__m256i sum_even, __m256i sum_odd) {
    const __m256i q = _mm256_set1_epi32(kQ);
    const __m256i q_inverse = _mm256_set1_epi32(kQInverse);
    const __m256i correction_even = _mm256_mul_epi32(_mm256_mul_epi32(sum_even, q_inverse), q);
    const __m256i correction_odd = _mm256_mul_epi32(_mm256_mul_epi32(sum_odd, q_inverse), q);
    return high_halves(_mm256_sub_epi64(sum_even, correction_even),
                       _mm256_sub_epi64(sum_odd, correction_odd));
}

TALYX_MLDSA_AVX2_INLINE __m256i load(const std::int32_t* at) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

TALYX_MLDSA_AVX2_INLINE void store(std::int32_t* at, __m256i value) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), value);
}

}  // namespace talyx::crypto::mldsa::avx2
