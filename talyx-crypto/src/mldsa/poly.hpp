#pragma once

// Polynomials of R_q = Z_q[X]/(X^256 + 1) and their arithmetic: Montgomery reduction, the
// number-theoretic transform, and the rounding functions of FIPS 204 (Power2Round, Decompose,
// MakeHint, UseHint). Every function that can see secret data is free of data-dependent branches
// and table indices; UseHint runs only in verification, on public data.

#include <array>
#include <cstdint>

#include "mldsa/params.hpp"

namespace talyx::crypto::mldsa {

struct alignas(32) Poly {
    std::array<std::int32_t, kN> coeffs;
};

template <std::size_t Length>
using PolyVec = std::array<Poly, Length>;

// q^-1 mod 2^32.
inline constexpr std::int32_t kQInverse = 58728449;

// a * 2^-32 mod q, for |a| < 2^31 * q; the result has |r| < q.
[[gnu::always_inline]] inline std::int32_t montgomery_reduce(std::int64_t a) {
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) *
                                               static_cast<std::uint32_t>(kQInverse));
    return static_cast<std::int32_t>((a - static_cast<std::int64_t>(low) * kQ) >> 32);
}

// A representative of a mod q in [-6283009, 6283007], for a <= 2^31 - 2^22 - 1.
inline std::int32_t reduce32(std::int32_t a) {
    const std::int32_t t = (a + (1 << 22)) >> 23;
    return a - t * kQ;
}

// Adds q when a is negative.
inline std::int32_t add_q_if_negative(std::int32_t a) {
    return a + ((a >> 31) & kQ);
}

// The hot operations below run on cpu::active_backend(): portable or AVX2, with equal results.

// The forward transform, in place; the output is in the bit-reversed order of FIPS 204's NTT.
// Coefficients grow by less than 8q in absolute value.
void ntt(Poly& a);

// The inverse transform, multiplied by the Montgomery factor 2^32, in place. Input coefficients
// need |a| < q (the unreduced sums of its eight layers then stay below 256q < 2^31); output
// coefficients have |a| < q.
void inverse_ntt_to_montgomery(Poly& a);

// c = a * b * 2^-32, coefficient by coefficient (both in the NTT domain).
void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b);

// c = sum_j a[j] * b[j] * 2^-32 over vectors of length l, accumulated in 64 bits and reduced
// once (|c| < q).
void inner_product_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b);

// c = (sum_j a[j] * b[j] - d * e) * 2^-32, the same way.
void inner_product_minus_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b,
                                    const Poly& d, const Poly& e);

void reduce(Poly& a);
void add_q_if_negative(Poly& a);
void add(Poly& c, const Poly& a, const Poly& b);
void subtract(Poly& c, const Poly& a, const Poly& b);

// 1 when some coefficient has |a_i| >= bound, else 0; a must be reduced (|a_i| < 2^30). Scans
// every coefficient, so its time does not depend on where a large one is.
std::uint32_t exceeds_norm(const Poly& a, std::int32_t bound);

// Power2Round for a in [0, q): high = (a - low) / 2^d with low in (-2^(d-1), 2^(d-1)].
void power2round(Poly& high, Poly& low, const Poly& a);

// Decompose for a in [0, q): high in [0, 15], low in (-gamma2, gamma2] as FIPS 204 defines it.
void decompose(Poly& high, Poly& low, const Poly& a);

// The hint bits for the low part `low` = w0 - cs2 + ct0 and the high part `high` = w1 of the
// signer's commitment (equivalent to MakeHint(-ct0, w - cs2 + ct0)); returns their number.
std::uint32_t make_hint(Poly& hint, const Poly& low, const Poly& high);

// UseHint for a in [0, q) and hints in {0, 1}: the corrected high part.
void use_hint(Poly& out, const Poly& a, const Poly& hint);

}  // namespace talyx::crypto::mldsa
