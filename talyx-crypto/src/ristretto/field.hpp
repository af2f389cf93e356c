#pragma once

// Arithmetic modulo p = 2^255 - 19 in five 51-bit limbs. Nothing here is constant-time: the
// callers verify public data only.

#include <array>
#include <cstdint>
#include <span>

namespace talyx::crypto::ristretto {

// Limbs may exceed 51 bits between operations: mul and sq take limbs below 2^54, sub takes a
// subtrahend below 2^55; results of mul and sq are below 2^52 and results of sub below 2^51 + 2^12.
struct Fe {
    std::uint64_t v[5];
};

namespace field_detail {

using u128 = unsigned __int128;
inline constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

inline Fe carry_out(u128 c0, u128 c1, u128 c2, u128 c3, u128 c4) {
    c1 += c0 >> 51;
    c2 += c1 >> 51;
    c3 += c2 >> 51;
    c4 += c3 >> 51;
    const u128 r0 = static_cast<u128>(static_cast<std::uint64_t>(c0) & kMask51) + (c4 >> 51) * 19;
    const std::uint64_t r1 =
        (static_cast<std::uint64_t>(c1) & kMask51) + static_cast<std::uint64_t>(r0 >> 51);
    return Fe{{static_cast<std::uint64_t>(r0) & kMask51, r1,
               static_cast<std::uint64_t>(c2) & kMask51, static_cast<std::uint64_t>(c3) & kMask51,
               static_cast<std::uint64_t>(c4) & kMask51}};
}

}  // namespace field_detail

inline constexpr Fe kFeZero{{0, 0, 0, 0, 0}};
inline constexpr Fe kFeOne{{1, 0, 0, 0, 0}};

inline Fe fe_add(const Fe& a, const Fe& b) {
    return Fe{
        {a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3], a.v[4] + b.v[4]}};
}

// Adds 16p before subtracting so that no limb goes negative.
inline Fe fe_sub(const Fe& a, const Fe& b) {
    constexpr std::uint64_t kLow = 36028797018963664ULL;   // 16 * (2^51 - 19)
    constexpr std::uint64_t kHigh = 36028797018963952ULL;  // 16 * (2^51 - 1)
    using field_detail::kMask51;
    std::uint64_t l0 = a.v[0] + kLow - b.v[0];
    std::uint64_t l1 = a.v[1] + kHigh - b.v[1];
    std::uint64_t l2 = a.v[2] + kHigh - b.v[2];
    std::uint64_t l3 = a.v[3] + kHigh - b.v[3];
    std::uint64_t l4 = a.v[4] + kHigh - b.v[4];
    const std::uint64_t c0 = l0 >> 51, c1 = l1 >> 51, c2 = l2 >> 51, c3 = l3 >> 51, c4 = l4 >> 51;
    return Fe{{(l0 & kMask51) + c4 * 19, (l1 & kMask51) + c0, (l2 & kMask51) + c1,
               (l3 & kMask51) + c2, (l4 & kMask51) + c3}};
}

// a - b without reduction, for a below 2^53 and b a result of mul, sq or sub; the result is a
// valid mul input.
inline Fe fe_sub_lazy(const Fe& a, const Fe& b) {
    constexpr std::uint64_t kLow = 9007199254740916ULL;   // 4 * (2^51 - 19)
    constexpr std::uint64_t kHigh = 9007199254740988ULL;  // 4 * (2^51 - 1)
    return Fe{{a.v[0] + kLow - b.v[0], a.v[1] + kHigh - b.v[1], a.v[2] + kHigh - b.v[2],
               a.v[3] + kHigh - b.v[3], a.v[4] + kHigh - b.v[4]}};
}

inline Fe fe_neg(const Fe& a) {
    return fe_sub(kFeZero, a);
}

[[gnu::always_inline]] inline Fe fe_mul(const Fe& a, const Fe& b) {
    using field_detail::u128;
    const std::uint64_t b1 = b.v[1] * 19, b2 = b.v[2] * 19, b3 = b.v[3] * 19, b4 = b.v[4] * 19;
    auto m = [](std::uint64_t x, std::uint64_t y) { return static_cast<u128>(x) * y; };
    const u128 c0 =
        m(a.v[0], b.v[0]) + m(a.v[4], b1) + m(a.v[3], b2) + m(a.v[2], b3) + m(a.v[1], b4);
    const u128 c1 =
        m(a.v[1], b.v[0]) + m(a.v[0], b.v[1]) + m(a.v[4], b2) + m(a.v[3], b3) + m(a.v[2], b4);
    const u128 c2 =
        m(a.v[2], b.v[0]) + m(a.v[1], b.v[1]) + m(a.v[0], b.v[2]) + m(a.v[4], b3) + m(a.v[3], b4);
    const u128 c3 = m(a.v[3], b.v[0]) + m(a.v[2], b.v[1]) + m(a.v[1], b.v[2]) + m(a.v[0], b.v[3]) +
                    m(a.v[4], b4);
    const u128 c4 = m(a.v[4], b.v[0]) + m(a.v[3], b.v[1]) + m(a.v[2], b.v[2]) + m(a.v[1], b.v[3]) +
                    m(a.v[0], b.v[4]);
    return field_detail::carry_out(c0, c1, c2, c3, c4);
}

[[gnu::always_inline]] inline Fe fe_sq(const Fe& a) {
    using field_detail::u128;
    auto m = [](std::uint64_t x, std::uint64_t y) { return static_cast<u128>(x) * y; };
    const std::uint64_t a3_19 = a.v[3] * 19, a4_19 = a.v[4] * 19;
    const std::uint64_t d0 = a.v[0] * 2, d1 = a.v[1] * 2, d2 = a.v[2] * 2;
    const u128 c0 = m(a.v[0], a.v[0]) + m(d1, a4_19) + m(d2, a3_19);
    const u128 c1 = m(a.v[3], a3_19) + m(d0, a.v[1]) + m(d2, a4_19);
    const u128 c2 = m(a.v[1], a.v[1]) + m(d0, a.v[2]) + m(a.v[4] * 2, a3_19);
    const u128 c3 = m(a.v[4], a4_19) + m(d0, a.v[3]) + m(d1, a.v[2]);
    const u128 c4 = m(a.v[2], a.v[2]) + m(d0, a.v[4]) + m(d1, a.v[3]);
    return field_detail::carry_out(c0, c1, c2, c3, c4);
}

// Reads 32 little-endian bytes, ignoring bit 255.
Fe fe_from_bytes(std::span<const std::uint8_t, 32> bytes);
// The unique encoding of the residue in [0, p).
std::array<std::uint8_t, 32> fe_to_bytes(const Fe& a);

bool fe_is_zero(const Fe& a);
bool fe_equal(const Fe& a, const Fe& b);
// RFC 9496 IS_NEGATIVE: the residue is odd.
bool fe_is_negative(const Fe& a);
Fe fe_abs(const Fe& a);
Fe fe_invert(const Fe& a);

struct SqrtRatio {
    bool was_square;
    Fe root;
};
// RFC 9496 SQRT_RATIO_M1: the non-negative square root of u/v, or of SQRT_M1 * u/v.
SqrtRatio fe_sqrt_ratio_m1(const Fe& u, const Fe& v);

}  // namespace talyx::crypto::ristretto
