#pragma once

// The hot loops of the polynomial arithmetic: the portable backend (poly.cpp) and the reference
// that the AVX2 backend must match coefficient for coefficient. The rounding functions and norm
// checks are also compiled inside functions built for AVX2 (poly_avx2.cpp), where the compiler
// vectorises them; the transforms and Montgomery products have their own AVX2 code. Each kernel
// is always inlined, so it takes the instruction set of the function it lands in. Only
// whole-register arithmetic: no branch or table index depends on the data.

#include <array>
#include <cstdint>

#include "mldsa/poly.hpp"

#define TALYX_MLDSA_KERNEL [[gnu::always_inline]] inline

namespace talyx::crypto::mldsa::kernels {

constexpr std::int64_t power_mod(std::int64_t base, unsigned exponent) {
    std::int64_t result = 1;
    base %= kQ;
    while (exponent != 0) {
        if ((exponent & 1) != 0) {
            result = result * base % kQ;
        }
        base = base * base % kQ;
        exponent >>= 1;
    }
    return result;
}

constexpr unsigned bit_reverse8(unsigned k) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) {
        r |= ((k >> i) & 1) << (7 - i);
    }
    return r;
}

// zetas[k] = 2^32 * zeta^brv(k) mod q, centred, with zeta = 1753 the 512th root of unity of
// FIPS 204; zetas[0] is never used.
constexpr std::array<std::int32_t, kN> kZetas = [] {
    std::array<std::int32_t, kN> zetas{};
    const std::int64_t montgomery = (std::int64_t{1} << 32) % kQ;
    for (unsigned k = 1; k < kN; ++k) {
        std::int64_t z = montgomery * power_mod(1753, bit_reverse8(k)) % kQ;
        if (z > kQ / 2) {
            z -= kQ;
        }
        zetas[k] = static_cast<std::int32_t>(z);
    }
    return zetas;
}();

static_assert(kZetas[1] == 25847 && kZetas[2] == -2608894 && kZetas[255] == 1976782);

// 2^64 / 256 mod q: undoes the factor 256 of the inverse transform and leaves 2^32.
constexpr std::int32_t kInverseScale = 41978;

TALYX_MLDSA_KERNEL std::int32_t multiply(std::int32_t zeta, std::int32_t a) {
    return montgomery_reduce(static_cast<std::int64_t>(zeta) * a);
}

TALYX_MLDSA_KERNEL void ntt(Poly& poly) {
    auto& a = poly.coeffs;
    std::size_t k = 0;
    for (std::size_t length = 128; length > 0; length >>= 1) {
        for (std::size_t start = 0; start < kN; start += 2 * length) {
            const std::int32_t zeta = kZetas[++k];
            for (std::size_t j = start; j < start + length; ++j) {
                const std::int32_t t = multiply(zeta, a[j + length]);
                a[j + length] = a[j] - t;
                a[j] = a[j] + t;
            }
        }
    }
}

TALYX_MLDSA_KERNEL void inverse_ntt_to_montgomery(Poly& poly) {
    auto& a = poly.coeffs;
    std::size_t k = kN;
    for (std::size_t length = 1; length < kN; length <<= 1) {
        for (std::size_t start = 0; start < kN; start += 2 * length) {
            const std::int32_t zeta = -kZetas[--k];
            for (std::size_t j = start; j < start + length; ++j) {
                const std::int32_t t = a[j];
                a[j] = t + a[j + length];
                a[j + length] = multiply(zeta, t - a[j + length]);
            }
        }
    }
    for (auto& coefficient : a) {
        coefficient = multiply(kInverseScale, coefficient);
    }
}

TALYX_MLDSA_KERNEL void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) {
    for (std::size_t i = 0; i < kN; ++i) {
        c.coeffs[i] = multiply(a.coeffs[i], b.coeffs[i]);
    }
}

TALYX_MLDSA_KERNEL void inner_product_montgomery(Poly& c, const PolyVec<kL>& a,
                                                 const PolyVec<kL>& b) {
    for (std::size_t i = 0; i < kN; ++i) {
        std::int64_t sum = 0;
        for (std::size_t j = 0; j < kL; ++j) {
            sum += static_cast<std::int64_t>(a[j].coeffs[i]) * b[j].coeffs[i];
        }
        c.coeffs[i] = montgomery_reduce(sum);
    }
}

TALYX_MLDSA_KERNEL void inner_product_minus_montgomery(Poly& c, const PolyVec<kL>& a,
                                                       const PolyVec<kL>& b, const Poly& d,
                                                       const Poly& e) {
    for (std::size_t i = 0; i < kN; ++i) {
        std::int64_t sum = -static_cast<std::int64_t>(d.coeffs[i]) * e.coeffs[i];
        for (std::size_t j = 0; j < kL; ++j) {
            sum += static_cast<std::int64_t>(a[j].coeffs[i]) * b[j].coeffs[i];
        }
        c.coeffs[i] = montgomery_reduce(sum);
    }
}

TALYX_MLDSA_KERNEL void reduce(Poly& a) {
    for (auto& coefficient : a.coeffs) {
        coefficient = reduce32(coefficient);
    }
}

TALYX_MLDSA_KERNEL void add_q_if_negative(Poly& a) {
    for (auto& coefficient : a.coeffs) {
        coefficient = mldsa::add_q_if_negative(coefficient);
    }
}

TALYX_MLDSA_KERNEL std::uint32_t exceeds_norm(const Poly& a, std::int32_t bound) {
    std::uint32_t flag = 0;
    for (const std::int32_t coefficient : a.coeffs) {
        const std::int32_t sign = coefficient >> 31;
        const std::int32_t magnitude = (coefficient ^ sign) - sign;
        // magnitude >= bound exactly when bound - 1 - magnitude is negative.
        flag |= static_cast<std::uint32_t>(bound - 1 - magnitude) >> 31;
    }
    return flag;
}

TALYX_MLDSA_KERNEL void power2round(Poly& high, Poly& low, const Poly& a) {
    for (std::size_t i = 0; i < kN; ++i) {
        const std::int32_t value = a.coeffs[i];
        const std::int32_t h = (value + (1 << (kD - 1)) - 1) >> kD;
        high.coeffs[i] = h;
        low.coeffs[i] = value - (h << kD);
    }
}

// Decompose of one coefficient in [0, q) for gamma2 = (q - 1) / 32: returns the high part and
// sets the low part. The division by 2 * gamma2 is a multiply-shift; the case a - a0 = q - 1
// wraps the high part to 0 through the mask.
TALYX_MLDSA_KERNEL std::int32_t decompose_one(std::int32_t a, std::int32_t& low) {
    std::int32_t high = (a + 127) >> 7;
    high = (high * 1025 + (1 << 21)) >> 22;
    high &= 15;
    low = a - high * 2 * kGamma2;
    low -= (((kQ - 1) / 2 - low) >> 31) & kQ;
    return high;
}

TALYX_MLDSA_KERNEL void decompose(Poly& high, Poly& low, const Poly& a) {
    for (std::size_t i = 0; i < kN; ++i) {
        high.coeffs[i] = decompose_one(a.coeffs[i], low.coeffs[i]);
    }
}

TALYX_MLDSA_KERNEL std::uint32_t make_hint(Poly& hint, const Poly& low, const Poly& high) {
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

// Without branches, so that it vectorises: a set hint moves the high part up when the low part
// is positive and down otherwise, modulo 16.
TALYX_MLDSA_KERNEL void use_hint(Poly& out, const Poly& a, const Poly& hint) {
    for (std::size_t i = 0; i < kN; ++i) {
        std::int32_t low = 0;
        const std::int32_t high = decompose_one(a.coeffs[i], low);
        const std::int32_t positive = -((-low) >> 31);  // 1 when low > 0
        const std::int32_t step = 2 * positive - 1;
        out.coeffs[i] = (high + (-hint.coeffs[i] & step)) & 15;
    }
}

}  // namespace talyx::crypto::mldsa::kernels
