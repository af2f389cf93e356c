// The forward and inverse transforms on eight-lane vectors. Each butterfly does what the
// portable kernel's does (a Montgomery product, no reduction between layers), so both give the
// same coefficients in the same order. The first layers pair whole vectors; for the last three a
// block of 64 coefficients is transposed so that its pairs again sit in separate vectors, with a
// zeta per lane. Compiled for AVX2 through function attributes only.

#include "mldsa/poly_avx2.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include "mldsa/montgomery_avx2.hpp"
#include "mldsa/poly_kernels.hpp"

namespace talyx::crypto::mldsa::avx2 {

namespace {

using kernels::kZetas;

// Eight vectors: a block of the polynomial being transformed.
using Block = __m256i[8];

// The zetas with their quotient factors, so that no multiplier is derived at run time.
constexpr std::array<std::int32_t, kN> kZetasQInverse = [] {
    std::array<std::int32_t, kN> factors{};
    for (std::size_t k = 0; k < kN; ++k) {
        factors[k] = times_q_inverse(kZetas[k]);
    }
    return factors;
}();

// The zeta of the forward transform's k-th block, and the negated one that the inverse uses for
// the block the forward layer starting at layer_start handles as `block`.
constexpr std::int32_t forward_zeta(std::size_t k) {
    return kZetas[k];
}

constexpr std::int32_t inverse_zeta(std::size_t layer_start, std::size_t block) {
    return -kZetas[2 * layer_start - 1 - block];
}

TALYX_MLDSA_AVX2_INLINE Twiddle forward_twiddle(std::size_t k) {
    return broadcast_twiddle(kZetas[k], kZetasQInverse[k]);
}

TALYX_MLDSA_AVX2_INLINE Twiddle inverse_twiddle(std::size_t layer_start, std::size_t block) {
    const std::size_t k = 2 * layer_start - 1 - block;
    return broadcast_twiddle(
        -kZetas[k], static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(kZetasQInverse[k])));
}

// Per-lane zetas of one of the last three layers for the 64-coefficient block `b` after the
// transpose: lane i holds the coefficients 64 b + 8 i + (0..7), so its block within a layer that
// starts at k = layer_start with `per_row` blocks per eight coefficients is
// per_row * (8 b + i) + offset.
struct alignas(32) LaneZetas {
    std::array<std::int32_t, 8> zeta;
    std::array<std::int32_t, 8> zeta_q_inverse;
};

constexpr LaneZetas lane_zetas(bool inverse, std::size_t layer_start, std::size_t per_row,
                               std::size_t b, std::size_t offset) {
    LaneZetas lanes{};
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t block = per_row * (8 * b + i) + offset;
        const std::int32_t z =
            inverse ? inverse_zeta(layer_start, block) : forward_zeta(layer_start + block);
        lanes.zeta[i] = z;
        lanes.zeta_q_inverse[i] = times_q_inverse(z);
    }
    return lanes;
}

// tables[b][offset] for the layers of length 4 (one block per row), 2 (two) and 1 (four).
template <std::size_t PerRow>
using LayerTable = std::array<std::array<LaneZetas, PerRow>, 4>;

template <std::size_t PerRow>
constexpr LayerTable<PerRow> layer_table(bool inverse, std::size_t layer_start) {
    LayerTable<PerRow> table{};
    for (std::size_t b = 0; b < 4; ++b) {
        for (std::size_t offset = 0; offset < PerRow; ++offset) {
            table[b][offset] = lane_zetas(inverse, layer_start, PerRow, b, offset);
        }
    }
    return table;
}

constexpr auto kForward4 = layer_table<1>(false, 32);
constexpr auto kForward2 = layer_table<2>(false, 64);
constexpr auto kForward1 = layer_table<4>(false, 128);
constexpr auto kInverse4 = layer_table<1>(true, 32);
constexpr auto kInverse2 = layer_table<2>(true, 64);
constexpr auto kInverse1 = layer_table<4>(true, 128);

TALYX_MLDSA_AVX2_INLINE Twiddle lanes(const LaneZetas& z) {
    return lane_twiddle(z.zeta.data(), z.zeta_q_inverse.data());
}

TALYX_MLDSA_AVX2_INLINE void forward_butterfly(__m256i& a, __m256i& b, const Twiddle& z) {
    const __m256i t = multiply(b, z);
    b = _mm256_sub_epi32(a, t);
    a = _mm256_add_epi32(a, t);
}

TALYX_MLDSA_AVX2_INLINE void inverse_butterfly(__m256i& a, __m256i& b, const Twiddle& z) {
    const __m256i t = a;
    a = _mm256_add_epi32(t, b);
    b = multiply(_mm256_sub_epi32(t, b), z);
}

// Rows become columns: afterwards r[c] lane i holds what r[i] lane c held.
TALYX_MLDSA_AVX2_INLINE void transpose(Block& r) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Loads eight vectors `stride` coefficients apart from `first`, and stores them back.
TALYX_MLDSA_AVX2_INLINE void load_block(Block& r, const std::int32_t* first, std::size_t stride) {
#pragma unroll
    for (std::size_t m = 0; m < 8; ++m) {
        r[m] = load(first + m * stride);
    }
}

TALYX_MLDSA_AVX2_INLINE void store_block(std::int32_t* first, std::size_t stride, const Block& r) {
#pragma unroll
    for (std::size_t m = 0; m < 8; ++m) {
        store(first + m * stride, r[m]);
    }
}

}  // namespace

[[gnu::target("avx2")]] void ntt(Poly& poly) {
    std::int32_t* coeffs = poly.coeffs.data();
    Block r;
// Lengths 128, 64 and 32 on vectors 32 coefficients apart.
#pragma unroll
    for (std::size_t j = 0; j < 32; j += 8) {
        load_block(r, coeffs + j, 32);
        const Twiddle z1 = forward_twiddle(1);
#pragma unroll
        for (std::size_t m = 0; m < 4; ++m) {
            forward_butterfly(r[m], r[m + 4], z1);
        }
#pragma unroll
        for (std::size_t half = 0; half < 2; ++half) {
            const Twiddle z = forward_twiddle(2 + half);
            forward_butterfly(r[4 * half], r[4 * half + 2], z);
            forward_butterfly(r[4 * half + 1], r[4 * half + 3], z);
        }
#pragma unroll
        for (std::size_t s = 0; s < 4; ++s) {
            forward_butterfly(r[2 * s], r[2 * s + 1], forward_twiddle(4 + s));
        }
        store_block(coeffs + j, 32, r);
    }
// Lengths 16 and 8 on consecutive vectors, then 4, 2 and 1 on the transposed block.
#pragma unroll
    for (std::size_t b = 0; b < 4; ++b) {
        load_block(r, coeffs + 64 * b, 8);
#pragma unroll
        for (std::size_t s = 0; s < 2; ++s) {
            const Twiddle z = forward_twiddle(8 + 2 * b + s);
            forward_butterfly(r[4 * s], r[4 * s + 2], z);
            forward_butterfly(r[4 * s + 1], r[4 * s + 3], z);
        }
#pragma unroll
        for (std::size_t s = 0; s < 4; ++s) {
            forward_butterfly(r[2 * s], r[2 * s + 1], forward_twiddle(16 + 4 * b + s));
        }
        transpose(r);
        const Twiddle z4 = lanes(kForward4[b][0]);
#pragma unroll
        for (std::size_t c = 0; c < 4; ++c) {
            forward_butterfly(r[c], r[c + 4], z4);
        }
#pragma unroll
        for (std::size_t h = 0; h < 2; ++h) {
            const Twiddle z2 = lanes(kForward2[b][h]);
            forward_butterfly(r[4 * h], r[4 * h + 2], z2);
            forward_butterfly(r[4 * h + 1], r[4 * h + 3], z2);
        }
#pragma unroll
        for (std::size_t p = 0; p < 4; ++p) {
            forward_butterfly(r[2 * p], r[2 * p + 1], lanes(kForward1[b][p]));
        }
        transpose(r);
        store_block(coeffs + 64 * b, 8, r);
    }
}

[[gnu::target("avx2")]] void inverse_ntt_to_montgomery(Poly& poly) {
    std::int32_t* coeffs = poly.coeffs.data();
    Block r;
// Lengths 1, 2 and 4 on the transposed block, then 8 and 16 on consecutive vectors.
#pragma unroll
    for (std::size_t b = 0; b < 4; ++b) {
        load_block(r, coeffs + 64 * b, 8);
        transpose(r);
#pragma unroll
        for (std::size_t p = 0; p < 4; ++p) {
            inverse_butterfly(r[2 * p], r[2 * p + 1], lanes(kInverse1[b][p]));
        }
#pragma unroll
        for (std::size_t h = 0; h < 2; ++h) {
            const Twiddle z2 = lanes(kInverse2[b][h]);
            inverse_butterfly(r[4 * h], r[4 * h + 2], z2);
            inverse_butterfly(r[4 * h + 1], r[4 * h + 3], z2);
        }
        const Twiddle z4 = lanes(kInverse4[b][0]);
#pragma unroll
        for (std::size_t c = 0; c < 4; ++c) {
            inverse_butterfly(r[c], r[c + 4], z4);
        }
        transpose(r);
#pragma unroll
        for (std::size_t s = 0; s < 4; ++s) {
            inverse_butterfly(r[2 * s], r[2 * s + 1], inverse_twiddle(16, 4 * b + s));
        }
#pragma unroll
        for (std::size_t s = 0; s < 2; ++s) {
            const Twiddle z = inverse_twiddle(8, 2 * b + s);
            inverse_butterfly(r[4 * s], r[4 * s + 2], z);
            inverse_butterfly(r[4 * s + 1], r[4 * s + 3], z);
        }
        store_block(coeffs + 64 * b, 8, r);
    }
    // Lengths 32, 64 and 128 on vectors 32 coefficients apart, then the scaling.
    const Twiddle scale =
        broadcast_twiddle(kernels::kInverseScale, times_q_inverse(kernels::kInverseScale));
#pragma unroll
    for (std::size_t j = 0; j < 32; j += 8) {
        load_block(r, coeffs + j, 32);
#pragma unroll
        for (std::size_t s = 0; s < 4; ++s) {
            inverse_butterfly(r[2 * s], r[2 * s + 1], inverse_twiddle(4, s));
        }
#pragma unroll
        for (std::size_t half = 0; half < 2; ++half) {
            const Twiddle z = inverse_twiddle(2, half);
            inverse_butterfly(r[4 * half], r[4 * half + 2], z);
            inverse_butterfly(r[4 * half + 1], r[4 * half + 3], z);
        }
        const Twiddle z1 = inverse_twiddle(1, 0);
#pragma unroll
        for (std::size_t m = 0; m < 4; ++m) {
            inverse_butterfly(r[m], r[m + 4], z1);
        }
#pragma unroll
        for (std::size_t m = 0; m < 8; ++m) {
            r[m] = multiply(r[m], scale);
        }
        store_block(coeffs + j, 32, r);
    }
}

}  // namespace talyx::crypto::mldsa::avx2

#else

#include "mldsa/poly_kernels.hpp"

namespace talyx::crypto::mldsa::avx2 {

// Never chosen on CPUs without AVX2; present so that the dispatcher links everywhere.
void ntt(Poly& a) {
    kernels::ntt(a);
}

void inverse_ntt_to_montgomery(Poly& a) {
    kernels::inverse_ntt_to_montgomery(a);
}

}  // namespace talyx::crypto::mldsa::avx2

#endif
