/*
 * Routes polynomial operations to the AVX2 or the portable kernels, asking cpu::use_avx2() once
 * per call, so a whole polynomial runs on one backend. Addition and subtraction are plain loops
 * shared by both.
 */
#include "mldsa/poly.hpp"

#include "cpu/backend.hpp"
#include "mldsa/poly_avx2.hpp"
#include "mldsa/poly_kernels.hpp"

namespace talyx::crypto::mldsa {

void ntt(Poly& a) {
    cpu::use_avx2() ? avx2::ntt(a) : kernels::ntt(a);
}

void inverse_ntt_to_montgomery(Poly& a) {
    cpu::use_avx2() ? avx2::inverse_ntt_to_montgomery(a) : kernels::inverse_ntt_to_montgomery(a);
}

// The factor 2^-32 left here cancels against the 2^32 that inverse_ntt_to_montgomery leaves.
void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) {
    cpu::use_avx2() ? avx2::pointwise_montgomery(c, a, b) : kernels::pointwise_montgomery(c, a, b);
}

// The unreduced sum must stay below 2^31 * q, about 256q^2: seven products of factors below q and
// 9q reach at most 63q^2.
void inner_product_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b) {
    cpu::use_avx2() ? avx2::inner_product_montgomery(c, a, b)
                    : kernels::inner_product_montgomery(c, a, b);
}

void inner_product_minus_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b,
                                    const Poly& d, const Poly& e) {
    cpu::use_avx2() ? avx2::inner_product_minus_montgomery(c, a, b, d, e)
                    : kernels::inner_product_minus_montgomery(c, a, b, d, e);
}

void reduce(Poly& a) {
    cpu::use_avx2() ? avx2::reduce(a) : kernels::reduce(a);
}

void add_q_if_negative(Poly& a) {
    cpu::use_avx2() ? avx2::add_q_if_negative(a) : kernels::add_q_if_negative(a);
}

// Nothing is reduced, so each sum must fit in 32 bits; c may be a or b, as each index is read
// before it is written.
void add(Poly& c, const Poly& a, const Poly& b) {
    for (std::size_t i = 0; i < kN; ++i) {
        c.coeffs[i] = a.coeffs[i] + b.coeffs[i];
    }
}

void subtract(Poly& c, const Poly& a, const Poly& b) {
    for (std::size_t i = 0; i < kN; ++i) {
        c.coeffs[i] = a.coeffs[i] - b.coeffs[i];
    }
}

std::uint32_t exceeds_norm(const Poly& a, std::int32_t bound) {
    return cpu::use_avx2() ? avx2::exceeds_norm(a, bound) : kernels::exceeds_norm(a, bound);
}

// Running reduce and then add_q_if_negative brings a into the required [0, q). For example, 5000
// splits into high 1 and low -3192.
void power2round(Poly& high, Poly& low, const Poly& a) {
    cpu::use_avx2() ? avx2::power2round(high, low, a) : kernels::power2round(high, low, a);
}

// The top of the range wraps: q - 1 gives high 0 and low -1, not high 16.
void decompose(Poly& high, Poly& low, const Poly& a) {
    cpu::use_avx2() ? avx2::decompose(high, low, a) : kernels::decompose(high, low, a);
}

std::uint32_t make_hint(Poly& hint, const Poly& low, const Poly& high) {
    return cpu::use_avx2() ? avx2::make_hint(hint, low, high) : kernels::make_hint(hint, low, high);
}

// The correction wraps modulo 16: with the hint set, high 15 and a positive low part give 0.
void use_hint(Poly& out, const Poly& a, const Poly& hint) {
    cpu::use_avx2() ? avx2::use_hint(out, a, hint) : kernels::use_hint(out, a, hint);
}

}  // namespace talyx::crypto::mldsa
