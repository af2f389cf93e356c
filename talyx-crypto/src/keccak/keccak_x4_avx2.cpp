// The AVX2 backend of keccak_x4: lane i of the four states sits in the four 64-bit elements of
// one vector, so one pass of the round computes four permutations. Compiled for AVX2 through
// function attributes only, so nothing in this file runs unless the CPU check chose it.

#include "keccak/keccak_x4.hpp"
#include "keccak/step_constants.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <utility>

#include "keccak/x4_lanes_avx2.hpp"

#define TALYX_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

namespace talyx::crypto::keccak_x4 {

namespace {

using keccak_steps::kPiSource;
using keccak_steps::kRho;
using keccak_steps::kRoundConstants;

template <int N>
TALYX_AVX2 __m256i rotl(__m256i x) {
    if constexpr (N == 0) {
        return x;
    } else if constexpr (N == 8) {
        const __m256i bytes =
            _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0, 1, 2, 3, 4,
                             5, 6, 15, 8, 9, 10, 11, 12, 13, 14);
        return _mm256_shuffle_epi8(x, bytes);
    } else if constexpr (N == 56) {
        const __m256i bytes =
            _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5, 6,
                             7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
        return _mm256_shuffle_epi8(x, bytes);
    } else {
        return _mm256_or_si256(_mm256_slli_epi64(x, N), _mm256_srli_epi64(x, 64 - N));
    }
}

template <std::size_t... X>
TALYX_AVX2 void column_parities(__m256i (&c)[5], const __m256i (&a)[25],
                                std::index_sequence<X...>) {
    ((c[X] = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a[X], a[X + 5]),
                                               _mm256_xor_si256(a[X + 10], a[X + 15])),
                              a[X + 20])),
     ...);
}

// Output row Y of a round (theta's column effect d, rho, pi, chi) from a into e, adding the row
// to the column parities c of e. Producing the state a row at a time keeps the working set near
// the sixteen registers, where a whole-state step would spill most of it.
template <std::size_t Y, std::size_t... X>
TALYX_AVX2 void round_row(__m256i (&e)[25], __m256i (&c)[5], const __m256i (&a)[25],
                          const __m256i (&d)[5], std::index_sequence<X...>) {
    __m256i b[5];
    ((b[X] = rotl<kRho[kPiSource[X + 5 * Y]]>(
          _mm256_xor_si256(a[kPiSource[X + 5 * Y]], d[kPiSource[X + 5 * Y] % 5]))),
     ...);
    ((e[X + 5 * Y] = _mm256_xor_si256(b[X], _mm256_andnot_si256(b[(X + 1) % 5], b[(X + 2) % 5]))),
     ...);
    if constexpr (Y == 0) {
        ((c[X] = e[X]), ...);
    } else {
        ((c[X] = _mm256_xor_si256(c[X], e[X + 5 * Y])), ...);
    }
}

// One round from a into e; c holds the column parities of a on entry and of e on return.
template <std::size_t... Y>
TALYX_AVX2 void round(__m256i (&e)[25], __m256i (&c)[5], const __m256i (&a)[25],
                      std::uint64_t constant, std::index_sequence<Y...>) {
    __m256i d[5];
    for (std::size_t x = 0; x < 5; ++x) {
        d[x] = _mm256_xor_si256(c[(x + 4) % 5], rotl<1>(c[(x + 1) % 5]));
    }
    (round_row<Y>(e, c, a, d, std::make_index_sequence<5>{}), ...);
    const __m256i iota = _mm256_set1_epi64x(static_cast<long long>(constant));
    e[0] = _mm256_xor_si256(e[0], iota);
    c[0] = _mm256_xor_si256(c[0], iota);
}

}  // namespace

[[gnu::target("avx2")]] void permute_avx2(std::span<KeccakState, 4> states) {
    __m256i a[25];
    avx2_lanes::gather(a, states);
    __m256i e[25];
    __m256i c[5];
    column_parities(c, a, std::make_index_sequence<5>{});
    for (std::size_t r = 0; r < 24; r += 2) {
        round(e, c, a, kRoundConstants[r], std::make_index_sequence<5>{});
        round(a, c, e, kRoundConstants[r + 1], std::make_index_sequence<5>{});
    }
    avx2_lanes::scatter(states, a);
}

}  // namespace talyx::crypto::keccak_x4

#else

namespace talyx::crypto::keccak_x4 {

// Never chosen on CPUs without AVX2; present so that the dispatcher links everywhere.
void permute_avx2(std::span<KeccakState, 4> states) {
    for (auto& state : states) {
        keccak_f1600(state);
    }
}

}  // namespace talyx::crypto::keccak_x4

#endif
