// The AVX2 parts of the samplers. RejNTTPoly for the public matrix A-hat takes eight 3-byte
// candidates per step, the accepted ones moved together through a table indexed by the acceptance
// mask (the data is public, so a table index that depends on it shows nothing secret); the secret
// mask is unpacked with constant shuffles only. Compiled for AVX2 through function attributes
// only, and run only when cpu::active_backend() chose AVX2.

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "mldsa/poly.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace talyx::crypto::mldsa::avx2 {

namespace {

// For each 8-bit acceptance mask, the positions of its set bits, in order.
constexpr std::array<std::array<std::uint8_t, 8>, 256> kCompaction = [] {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned at = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((mask >> bit & 1) != 0) {
                table[mask][at++] = static_cast<std::uint8_t>(bit);
            }
        }
    }
    return table;
}();

}  // namespace

// Takes candidates while at least eight more coefficients are wanted and 32 bytes remain to be
// read; advances count and returns the number of bytes consumed (a multiple of 24).
[[gnu::target("avx2")]] std::size_t take_uniform_prefix(Poly& a, std::size_t& count,
                                                        std::span<const std::uint8_t> bytes) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4,
                                            5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i mask23 = _mm256_set1_epi32(0x7FFFFF);
    const __m256i q = _mm256_set1_epi32(kQ);
    std::size_t at = 0;
    while (count + 8 <= kN && at + 32 <= bytes.size()) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&bytes[at]));
        // Quads 0, 1, 1, 2: the low half holds bytes 0..15 and the high half bytes 8..23.
        const __m256i lanes = _mm256_permute4x64_epi64(raw, 0x94);
        const __m256i values = _mm256_and_si256(_mm256_shuffle_epi8(lanes, spread), mask23);
        const __m256i accepted = _mm256_cmpgt_epi32(q, values);
        const auto mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(accepted)));
        const __m256i order = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompaction[mask].data())));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&a.coeffs[count]),
                            _mm256_permutevar8x32_epi32(values, order));
        count += static_cast<std::size_t>(std::popcount(mask));
        at += 24;
    }
    return at;
}

// The mask polynomial from its 640 bytes of 20-bit fields, coefficient gamma1 - field (BitUnpack
// of ExpandMask), eight coefficients per step with constant shuffles and shifts only, since y is
// secret. Reads six bytes past the 640: `bytes` must hold at least 646.
[[gnu::target("avx2")]] void unpack_mask(Poly& y, std::span<const std::uint8_t> bytes) {
    // Within each 128-bit half, the three bytes of each of four fields; odd fields start at
    // their byte's upper nibble.
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, -1, 2, 3, 4, -1, 5, 6, 7, -1, 7, 8, 9, -1, 0,
                                            1, 2, -1, 2, 3, 4, -1, 5, 6, 7, -1, 7, 8, 9, -1);
    const __m256i nibble_shifts = _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4);
    const __m256i field_mask = _mm256_set1_epi32((1 << kZBits) - 1);
    const __m256i gamma1 = _mm256_set1_epi32(kGamma1);
    for (std::size_t i = 0; i < kN; i += 8) {
        const std::uint8_t* at = &bytes[i / 8 * 20];
        const __m256i raw =
            _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 10)));
        const __m256i fields = _mm256_and_si256(
            _mm256_srlv_epi32(_mm256_shuffle_epi8(raw, gather), nibble_shifts), field_mask);
        _mm256_store_si256(reinterpret_cast<__m256i*>(&y.coeffs[i]),
                           _mm256_sub_epi32(gamma1, fields));
    }
}

}  // namespace talyx::crypto::mldsa::avx2

#else

namespace talyx::crypto::mldsa::avx2 {

// Never chosen on CPUs without AVX2; present so that the dispatcher links everywhere.
std::size_t take_uniform_prefix(Poly&, std::size_t&, std::span<const std::uint8_t>) {
    return 0;
}

void unpack_mask(Poly&, std::span<const std::uint8_t>) {}

}  // namespace talyx::crypto::mldsa::avx2

#endif
