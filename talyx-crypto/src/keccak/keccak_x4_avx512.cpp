// The AVX-512 backend of keccak_x4: the vector layout of the AVX2 one, on 256-bit registers for
// four states and on 512-bit ones for eight, with the rotations on vprolq and theta's parities
// and chi on vpternlogq. The 32 registers hold the whole state and its parities, so a round is
// about half the instructions of the AVX2 one; eight states cost little more than four on cores
// that split 512-bit operations, since the round is bound by instruction issue, not execution.
// Compiled for AVX-512 through function attributes only, so nothing in this file runs unless the
// CPU check chose it.

#include "keccak/keccak_x4.hpp"
#include "keccak/step_constants.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <utility>

#include "keccak/x4_lanes_avx2.hpp"

#define TALYX_AVX512_TARGET gnu::target("avx2,avx512f,avx512vl")
#define TALYX_AVX512 [[TALYX_AVX512_TARGET, gnu::always_inline]] inline

namespace talyx::crypto::keccak_x4 {

namespace {

using keccak_steps::kPiSource;
using keccak_steps::kRho;
using keccak_steps::kRoundConstants;

// vpternlogq truth tables: a ^ b ^ c, and chi's a ^ (~b & c).
constexpr int kXor3 = 0x96;
constexpr int kChi = 0xd2;

// The operations of a round on either register width.
TALYX_AVX512 __m256i xor2(__m256i a, __m256i b) {
    return _mm256_xor_si256(a, b);
}
TALYX_AVX512 __m512i xor2(__m512i a, __m512i b) {
    return _mm512_xor_si512(a, b);
}

template <int Table>
TALYX_AVX512 __m256i ternary(__m256i a, __m256i b, __m256i c) {
    return _mm256_ternarylogic_epi64(a, b, c, Table);
}
template <int Table>
TALYX_AVX512 __m512i ternary(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, Table);
}

template <int N>
TALYX_AVX512 __m256i rotl(__m256i x) {
    if constexpr (N == 0) {
        return x;
    } else {
        return _mm256_rol_epi64(x, N);
    }
}
template <int N>
TALYX_AVX512 __m512i rotl(__m512i x) {
    if constexpr (N == 0) {
        return x;
    } else {
        return _mm512_rol_epi64(x, N);
    }
}

TALYX_AVX512 __m256i xor_constant(__m256i x, std::uint64_t constant) {
    return _mm256_xor_si256(x, _mm256_set1_epi64x(static_cast<long long>(constant)));
}
TALYX_AVX512 __m512i xor_constant(__m512i x, std::uint64_t constant) {
    return _mm512_xor_si512(x, _mm512_set1_epi64(static_cast<long long>(constant)));
}

// One round from a into e. Lane t of the result takes lane kPiSource[t] of a through theta and
// rho, then chi within its row.
template <typename Vector, std::size_t... X, std::size_t... T>
TALYX_AVX512 void round(Vector (&e)[25], const Vector (&a)[25], std::uint64_t constant,
                        std::index_sequence<X...>, std::index_sequence<T...>) {
    Vector c[5];
    ((c[X] = ternary<kXor3>(ternary<kXor3>(a[X], a[X + 5], a[X + 10]), a[X + 15], a[X + 20])), ...);
    Vector d[5];
    ((d[X] = xor2(c[(X + 4) % 5], rotl<1>(c[(X + 1) % 5]))), ...);
    Vector b[25];
    ((b[T] = rotl<kRho[kPiSource[T]]>(xor2(a[kPiSource[T]], d[kPiSource[T] % 5]))), ...);
    ((e[T] = ternary<kChi>(b[T], b[T - T % 5 + (T + 1) % 5], b[T - T % 5 + (T + 2) % 5])), ...);
    e[0] = xor_constant(e[0], constant);
}

template <typename Vector>
TALYX_AVX512 void rounds(Vector (&a)[25]) {
    Vector e[25];
    for (std::size_t r = 0; r < 24; r += 2) {
        round(e, a, kRoundConstants[r], std::make_index_sequence<5>{},
              std::make_index_sequence<25>{});
        round(a, e, kRoundConstants[r + 1], std::make_index_sequence<5>{},
              std::make_index_sequence<25>{});
    }
}

}  // namespace

[[TALYX_AVX512_TARGET]] void permute_avx512(std::span<KeccakState, 4> states) {
    __m256i a[25];
    avx2_lanes::gather(a, states);
    rounds(a);
    avx2_lanes::scatter(states, a);
}

// States 0-3 in the low halves of the registers, 4-7 in the high halves.
[[TALYX_AVX512_TARGET]] void permute_avx512(std::span<KeccakState, 8> states) {
    __m256i low[25];
    __m256i high[25];
    avx2_lanes::gather(low, states.first<4>());
    avx2_lanes::gather(high, states.last<4>());
    __m512i a[25];
    for (std::size_t i = 0; i < 25; ++i) {
        a[i] = _mm512_inserti64x4(_mm512_castsi256_si512(low[i]), high[i], 1);
    }
    rounds(a);
    for (std::size_t i = 0; i < 25; ++i) {
        low[i] = _mm512_castsi512_si256(a[i]);
        high[i] = _mm512_extracti64x4_epi64(a[i], 1);
    }
    avx2_lanes::scatter(states.first<4>(), low);
    avx2_lanes::scatter(states.last<4>(), high);
}

}  // namespace talyx::crypto::keccak_x4

#else

namespace talyx::crypto::keccak_x4 {

// Never chosen on CPUs without AVX-512; present so that the dispatcher links everywhere.
void permute_avx512(std::span<KeccakState, 4> states) {
    for (auto& state : states) {
        keccak_f1600(state);
    }
}

void permute_avx512(std::span<KeccakState, 8> states) {
    for (auto& state : states) {
        keccak_f1600(state);
    }
}

}  // namespace talyx::crypto::keccak_x4

#endif
