#include "mldsa/poly.hpp"

#include "cpu/backend.hpp"
#include "mldsa/poly_kernels.hpp"

namespace talyx::crypto::mldsa {

// The same kernels built for AVX2 (poly_avx2.cpp).
namespace avx2 {
void ntt(Poly& a);
void inverse_ntt_to_montgomery(Poly& a);
void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b);
void inner_product_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b);
void inner_product_minus_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b,
                                    const Poly& d, const Poly& e);
}  // namespace avx2

void ntt(Poly& a) {
    if (cpu::use_avx2()) {
        avx2::ntt(a);
    } else {
        kernels::ntt(a);
    }
}

void inverse_ntt_to_montgomery(Poly& a) {
    if (cpu::use_avx2()) {
        avx2::inverse_ntt_to_montgomery(a);
    } else {
        kernels::inverse_ntt_to_montgomery(a);
    }
}

void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) {
    if (cpu::use_avx2()) {
        avx2::pointwise_montgomery(c, a, b);
    } else {
        kernels::pointwise_montgomery(c, a, b);
    }
}

void inner_product_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b) {
    if (cpu::use_avx2()) {
        avx2::inner_product_montgomery(c, a, b);
    } else {
        kernels::inner_product_montgomery(c, a, b);
    }
}

void inner_product_minus_montgomery(Poly& c, const PolyVec<kL>& a, const PolyVec<kL>& b,
                                    const Poly& d, const Poly& e) {
    if (cpu::use_avx2()) {
        avx2::inner_product_minus_montgomery(c, a, b, d, e);
    } else {
        kernels::inner_product_minus_montgomery(c, a, b, d, e);
    }
}

void reduce(Poly& a) {
    for (auto& coefficient : a.coeffs) {
        coefficient = reduce32(coefficient);
    }
}

void add_q_if_negative(Poly& a) {
    for (auto& coefficient : a.coeffs) {
        coefficient = add_q_if_negative(coefficient);
    }
}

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
    std::uint32_t flag = 0;
    for (const std::int32_t coefficient : a.coeffs) {
        const std::int32_t sign = coefficient >> 31;
        const std::int32_t magnitude = (coefficient ^ sign) - sign;
        // magnitude >= bound exactly when bound - 1 - magnitude is negative.
        flag |= static_cast<std::uint32_t>(bound - 1 - magnitude) >> 31;
    }
    return flag;
}

void power2round(Poly& high, Poly& low, const Poly& a) {
    for (std::size_t i = 0; i < kN; ++i) {
        const std::int32_t value = a.coeffs[i];
        const std::int32_t h = (value + (1 << (kD - 1)) - 1) >> kD;
        high.coeffs[i] = h;
        low.coeffs[i] = value - (h << kD);
    }
}

namespace {

// Decompose of one coefficient in [0, q) for gamma2 = (q - 1) / 32: returns the high part and
// sets the low part. The division by 2 * gamma2 is a multiply-shift; the case a - a0 = q - 1
// wraps the high part to 0 through the mask.
inline std::int32_t decompose_one(std::int32_t a, std::int32_t& low) {
    std::int32_t high = (a + 127) >> 7;
    high = (high * 1025 + (1 << 21)) >> 22;
    high &= 15;
    low = a - high * 2 * kGamma2;
    low -= (((kQ - 1) / 2 - low) >> 31) & kQ;
    return high;
}

}  // namespace

void decompose(Poly& high, Poly& low, const Poly& a) {
    for (std::size_t i = 0; i < kN; ++i) {
        high.coeffs[i] = decompose_one(a.coeffs[i], low.coeffs[i]);
    }
}

std::uint32_t make_hint(Poly& hint, const Poly& low, const Poly& high) {
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < kN; ++i) {
        const std::int32_t a0 = low.coeffs[i];
        const std::int32_t a1 = high.coeffs[i];
        // The hint is 1 when a0 > gamma2, a0 < -gamma2, or a0 = -gamma2 with a1 != 0.
        const auto above = static_cast<std::uint32_t>(kGamma2 - a0) >> 31;
        const auto below = static_cast<std::uint32_t>(a0 + kGamma2) >> 31;
        const auto offset = static_cast<std::uint32_t>(a0 + kGamma2);
        const std::uint32_t at_minus_gamma2 = 1 ^ ((offset | (0u - offset)) >> 31);
        const auto high_bits = static_cast<std::uint32_t>(a1);
        const std::uint32_t high_nonzero = (high_bits | (0u - high_bits)) >> 31;
        const std::uint32_t bit = above | below | (at_minus_gamma2 & high_nonzero);
        hint.coeffs[i] = static_cast<std::int32_t>(bit);
        count += bit;
    }
    return count;
}

void use_hint(Poly& out, const Poly& a, const Poly& hint) {
    for (std::size_t i = 0; i < kN; ++i) {
        std::int32_t low = 0;
        const std::int32_t high = decompose_one(a.coeffs[i], low);
        if (hint.coeffs[i] == 0) {
            out.coeffs[i] = high;
        } else if (low > 0) {
            out.coeffs[i] = (high + 1) & 15;
        } else {
            out.coeffs[i] = (high - 1) & 15;
        }
    }
}

}  // namespace talyx::crypto::mldsa
