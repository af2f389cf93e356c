// The AVX-512VL backend of keccak_x4: the vector layout of the AVX2 one on 256-bit registers, with
// the rotations on vprolq and theta's parities and chi on vpternlogq. The 32 registers hold the
// whole state and its parities, so a round is about half the instructions of the AVX2 one.
// Compiled for AVX-512VL through function attributes only, so nothing in this file runs unless
// the CPU check chose it.

#include "keccak/keccak_x4.hpp"
#include "keccak/step_constants.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <utility>

#include "keccak/x4_lanes_avx2.hpp"

#define TALYX_AVX512 [[gnu::target("avx2,avx512f,avx512vl"), gnu::always_inline]] inline

namespace talyx::crypto::keccak_x4 {

namespace {

using keccak_steps::kPiSource;
using keccak_steps::kRho;
using keccak_steps::kRoundConstants;

// vpternlogq truth tables: a ^ b ^ c, and chi's a ^ (~b & c).
constexpr int kXor3 = 0x96;
constexpr int kChi = 0xd2;

template <int N>
TALYX_AVX512 __m256i rotl(__m256i x) {
    if constexpr (N == 0) {
        return x;
    } else {
        return _mm256_rol_epi64(x, N);
    }
}

TALYX_AVX512 __m256i xor5(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e) {
    return _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(a, b, c, kXor3), d, e, kXor3);
}

// One round from a into e. Lane t of the result takes lane kPiSource[t] of a through theta and
// rho, then chi within its row.
template <std::size_t... X, std::size_t... T>
TALYX_AVX512 void round(__m256i (&e)[25], const __m256i (&a)[25], std::uint64_t constant,
                        std::index_sequence<X...>, std::index_sequence<T...>) {
    __m256i c[5];
    ((c[X] = xor5(a[X], a[X + 5], a[X + 10], a[X + 15], a[X + 20])), ...);
    __m256i d[5];
    ((d[X] = _mm256_xor_si256(c[(X + 4) % 5], rotl<1>(c[(X + 1) % 5]))), ...);
    __m256i b[25];
    ((b[T] = rotl<kRho[kPiSource[T]]>(_mm256_xor_si256(a[kPiSource[T]], d[kPiSource[T] % 5]))),
     ...);
    ((e[T] = _mm256_ternarylogic_epi64(b[T], b[T - T % 5 + (T + 1) % 5], b[T - T % 5 + (T + 2) % 5],
                                       kChi)),
     ...);
    e[0] = _mm256_xor_si256(e[0], _mm256_set1_epi64x(static_cast<long long>(constant)));
}

}  // namespace

[[gnu::target("avx2,avx512f,avx512vl")]] void permute_avx512(std::array<KeccakState, 4>& states) {
    __m256i a[25];
    avx2_lanes::gather(a, states);
    __m256i e[25];
    for (std::size_t r = 0; r < 24; r += 2) {
        round(e, a, kRoundConstants[r], std::make_index_sequence<5>{},
              std::make_index_sequence<25>{});
        round(a, e, kRoundConstants[r + 1], std::make_index_sequence<5>{},
              std::make_index_sequence<25>{});
    }
    avx2_lanes::scatter(states, a);
}

}  // namespace talyx::crypto::keccak_x4

#else

namespace talyx::crypto::keccak_x4 {

// Never chosen on CPUs without AVX-512; present so that the dispatcher links everywhere.
void permute_avx512(std::array<KeccakState, 4>& states) {
    for (auto& state : states) {
        keccak_f1600(state);
    }
}

}  // namespace talyx::crypto::keccak_x4

#endif
