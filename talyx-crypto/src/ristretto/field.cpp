/*
 * Converts field elements to and from bytes and builds comparison, inversion and square roots on
 * the inline arithmetic. Limbs are redundant, so the zero, equality and sign tests go through
 * fe_to_bytes, which first reduces to the one value in [0, p). Inversion and square roots raise to
 * fixed powers that share the long chain in pow_chain.
 */
#include "ristretto/field.hpp"

#include "ristretto/constants.hpp"

namespace talyx::crypto::ristretto {

namespace {

std::uint64_t load_le64(std::span<const std::uint8_t, 32> bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value |= std::uint64_t{bytes[offset + i]} << (8 * i);
    }
    return value;
}

Fe sq_times(Fe a, int times) {
    for (int i = 0; i < times; ++i) {
        a = fe_sq(a);
    }
    return a;
}

struct PowChain {
    Fe z_2_250_0;  // z^(2^250 - 1)
    Fe z11;
};

// From z_5_0 on, each step joins runs of one bits in the exponent: squaring z^(2^n - 1) m times
// and multiplying by z^(2^m - 1) gives z^(2^(n+m) - 1). The start is z^22 * z^9 = z^31.
PowChain pow_chain(const Fe& z) {
    const Fe z2 = fe_sq(z);
    const Fe z9 = fe_mul(sq_times(z2, 2), z);
    const Fe z11 = fe_mul(z9, z2);
    const Fe z_5_0 = fe_mul(fe_sq(z11), z9);
    const Fe z_10_0 = fe_mul(sq_times(z_5_0, 5), z_5_0);
    const Fe z_20_0 = fe_mul(sq_times(z_10_0, 10), z_10_0);
    const Fe z_40_0 = fe_mul(sq_times(z_20_0, 20), z_20_0);
    const Fe z_50_0 = fe_mul(sq_times(z_40_0, 10), z_10_0);
    const Fe z_100_0 = fe_mul(sq_times(z_50_0, 50), z_50_0);
    const Fe z_200_0 = fe_mul(sq_times(z_100_0, 100), z_100_0);
    const Fe z_250_0 = fe_mul(sq_times(z_200_0, 50), z_50_0);
    return PowChain{z_250_0, z11};
}

// z^((p - 5) / 8) = z^(2^252 - 3)
Fe pow_p58(const Fe& z) {
    return fe_mul(sq_times(pow_chain(z).z_2_250_0, 2), z);
}

}  // namespace

Fe fe_from_bytes(std::span<const std::uint8_t, 32> bytes) {
    using field_detail::kMask51;
    // Limb i starts at bit 51i: bit 51 is bit 3 of byte 6, hence the shift by 3. Values from p to
    // 2^255 - 1 are accepted unreduced.
    return Fe{{load_le64(bytes, 0) & kMask51, (load_le64(bytes, 6) >> 3) & kMask51,
               (load_le64(bytes, 12) >> 6) & kMask51, (load_le64(bytes, 19) >> 1) & kMask51,
               (load_le64(bytes, 24) >> 12) & kMask51}};
}

std::array<std::uint8_t, 32> fe_to_bytes(const Fe& a) {
    using field_detail::kMask51;
    // Weak reduction first, so that every limb is below 2^51 + 2^13.
    const Fe h = fe_sub(a, kFeZero);
    std::uint64_t l[5] = {h.v[0], h.v[1], h.v[2], h.v[3], h.v[4]};
    for (int i = 0; i < 4; ++i) {
        l[i + 1] += l[i] >> 51;
        l[i] &= kMask51;
    }
    l[0] += 19 * (l[4] >> 51);
    l[4] &= kMask51;
    // q = 1 exactly when the value is at least p.
    std::uint64_t q = (l[0] + 19) >> 51;
    for (int i = 1; i < 5; ++i) {
        q = (l[i] + q) >> 51;
    }
    // Adding 19 and dropping bit 255 subtracts p; the value p itself becomes 0.
    l[0] += 19 * q;
    for (int i = 0; i < 4; ++i) {
        l[i + 1] += l[i] >> 51;
        l[i] &= kMask51;
    }
    l[4] &= kMask51;

    const std::uint64_t words[4] = {l[0] | (l[1] << 51), (l[1] >> 13) | (l[2] << 38),
                                    (l[2] >> 26) | (l[3] << 25), (l[3] >> 39) | (l[4] << 12)};
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i) {
        out[i] = static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8)));
    }
    return out;
}

bool fe_is_zero(const Fe& a) {
    const auto bytes = fe_to_bytes(a);
    std::uint8_t acc = 0;
    for (std::uint8_t b : bytes) {
        acc |= b;
    }
    return acc == 0;
}

bool fe_equal(const Fe& a, const Fe& b) {
    return fe_is_zero(fe_sub(a, b));
}

bool fe_is_negative(const Fe& a) {
    return (fe_to_bytes(a)[0] & 1) != 0;
}

Fe fe_abs(const Fe& a) {
    return fe_is_negative(a) ? fe_neg(a) : a;
}

// The exponent is 32 * (2^250 - 1) + 11 = p - 2, so zero maps to zero.
Fe fe_invert(const Fe& a) {
    const PowChain chain = pow_chain(a);
    return fe_mul(sq_times(chain.z_2_250_0, 5), chain.z11);
}

SqrtRatio fe_sqrt_ratio_m1(const Fe& u, const Fe& v) {
    const Fe v3 = fe_mul(fe_sq(v), v);
    const Fe v7 = fe_mul(fe_sq(v3), v);
    Fe r = fe_mul(fe_mul(u, v3), pow_p58(fe_mul(u, v7)));
    // For nonzero u and v this is u times a fourth root of unity. If it is -u, multiplying r by
    // kSqrtM1 turns it into u; if it is -u * kSqrtM1, into u * kSqrtM1, the non-square case. With
    // v zero and u nonzero no test matches, giving false and root 0.
    const Fe check = fe_mul(v, fe_sq(r));

    const Fe minus_u = fe_neg(u);
    const bool correct_sign = fe_equal(check, u);
    const bool flipped_sign = fe_equal(check, minus_u);
    const bool flipped_sign_i = fe_equal(check, fe_mul(minus_u, kSqrtM1));
    if (flipped_sign || flipped_sign_i) {
        r = fe_mul(r, kSqrtM1);
    }
    return SqrtRatio{correct_sign || flipped_sign, fe_abs(r)};
}

}  // namespace talyx::crypto::ristretto
