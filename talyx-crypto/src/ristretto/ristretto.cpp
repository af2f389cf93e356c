/*
 * Converts between curve points in X, Y, Z, T coordinates and 32-byte Ristretto encodings, and
 * derives points from uniform bytes. Several points can stand for one element: encode gives them
 * the same bytes, decode returns one of them with Z set to 1, and same_element compares without
 * encoding. No state is kept between calls.
 */
#include "ristretto/ristretto.hpp"

#include <algorithm>

namespace talyx::crypto::ristretto {

namespace {

Point map_to_point(const Fe& t) {
    const Fe r = fe_mul(kSqrtM1, fe_sq(t));
    const Fe u = fe_mul(fe_add(r, kFeOne), kOneMinusDSq);
    const Fe minus_one = fe_neg(kFeOne);
    const Fe v = fe_mul(fe_sub(minus_one, fe_mul(r, kD)), fe_add(r, kD));
    SqrtRatio sr = fe_sqrt_ratio_m1(u, v);
    Fe c = minus_one;
    // Without a square root of u/v, the second candidate takes over: the returned root times t,
    // made negative, with c switched from -1 to r. Both must change together.
    if (!sr.was_square) {
        sr.root = fe_neg(fe_abs(fe_mul(sr.root, t)));
        c = r;
    }
    const Fe& s = sr.root;
    const Fe n = fe_sub(fe_mul(fe_mul(c, fe_sub(r, kFeOne)), kDMinusOneSq), v);
    const Fe w0 = fe_mul(fe_add(s, s), v);
    const Fe w1 = fe_mul(n, kSqrtAdMinusOne);
    const Fe s2 = fe_sq(s);
    const Fe w2 = fe_sub(kFeOne, s2);
    const Fe w3 = fe_add(kFeOne, s2);
    return Point{fe_mul(w0, w3), fe_mul(w2, w1), fe_mul(w1, w3), fe_mul(w0, w2)};
}

}  // namespace

std::optional<Point> decode(std::span<const std::uint8_t, 32> bytes) {
    const Fe s = fe_from_bytes(bytes);
    const auto canonical = fe_to_bytes(s);
    // Writing s back gives its unique bytes, so an input that differs was not canonical. A
    // negative s is refused too, because encode emits only fe_abs results.
    if (!std::equal(canonical.begin(), canonical.end(), bytes.begin()) || fe_is_negative(s)) {
        return std::nullopt;
    }
    const Fe ss = fe_sq(s);
    const Fe u1 = fe_sub(kFeOne, ss);
    const Fe u2 = fe_add(kFeOne, ss);
    const Fe u2_sqr = fe_sq(u2);
    const Fe v = fe_sub(fe_neg(fe_mul(kD, fe_sq(u1))), u2_sqr);
    const SqrtRatio inv_sqrt = fe_sqrt_ratio_m1(kFeOne, fe_mul(v, u2_sqr));
    const Fe den_x = fe_mul(inv_sqrt.root, u2);
    const Fe den_y = fe_mul(fe_mul(inv_sqrt.root, den_x), v);
    const Fe sx = fe_mul(fe_add(s, s), den_x);
    const Fe x = fe_abs(sx);
    const Fe y = fe_mul(u1, den_y);
    const Fe t = fe_mul(x, y);
    if (!inv_sqrt.was_square || fe_is_negative(t) || fe_is_zero(y)) {
        return std::nullopt;
    }
    return Point{x, y, kFeOne, t};
}

std::array<std::uint8_t, 32> encode(const Point& p) {
    const Fe u1 = fe_mul(fe_add(p.Z, p.Y), fe_sub(p.Z, p.Y));
    const Fe u2 = fe_mul(p.X, p.Y);
    const Fe inv_sqrt = fe_sqrt_ratio_m1(kFeOne, fe_mul(u1, fe_sq(u2))).root;
    const Fe den1 = fe_mul(inv_sqrt, u1);
    const Fe den2 = fe_mul(inv_sqrt, u2);
    const Fe z_inv = fe_mul(fe_mul(den1, den2), p.T);
    Fe x = p.X;
    Fe y = p.Y;
    Fe den_inv = den2;
    // Swapping X and Y with a factor sqrt(-1) moves to another representative of the same element.
    // This and the sign flip of y below settle on one representative, so the bytes agree.
    if (fe_is_negative(fe_mul(p.T, z_inv))) {
        x = fe_mul(p.Y, kSqrtM1);
        y = fe_mul(p.X, kSqrtM1);
        den_inv = fe_mul(den1, kInvSqrtAMinusD);
    }
    if (fe_is_negative(fe_mul(x, z_inv))) {
        y = fe_neg(y);
    }
    return fe_to_bytes(fe_abs(fe_mul(den_inv, fe_sub(p.Z, y))));
}

Point from_uniform_bytes(std::span<const std::uint8_t, 64> bytes) {
    std::array<std::uint8_t, 32> half{};
    std::copy_n(bytes.begin(), 32, half.begin());
    const Point p1 = map_to_point(fe_from_bytes(half));
    std::copy_n(bytes.begin() + 32, 32, half.begin());
    const Point p2 = map_to_point(fe_from_bytes(half));
    return p1 + p2;
}

bool same_element(const Point& a, const Point& b) {
    // Comparing products avoids dividing by Z. The second equation matches representatives that
    // differ by the swap of X and Y.
    return fe_equal(fe_mul(a.X, b.Y), fe_mul(a.Y, b.X)) ||
           fe_equal(fe_mul(a.Y, b.Y), fe_mul(a.X, b.X));
}

}  // namespace talyx::crypto::ristretto
