#pragma once

// Points of edwards25519 (a = -1) in the coordinate systems that the addition formulas of
// Hisil, Wong, Carter and Dawson use. Ristretto255 elements are represented by any point of
// their coset; ristretto.hpp converts to and from bytes.

#include "ristretto/constants.hpp"
#include "ristretto/field.hpp"

namespace talyx::crypto::ristretto {

// Limb bounds: coordinates of Point and ProjectivePoint stay below 2^52 (results of mul or sub),
// sums in CachedPoint and AffineNielsPoint below 2^53; CompletedPoint coordinates, below 2^54,
// are only ever multiplied.

// Extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Point {
    Fe X, Y, Z, T;

    static Point identity() { return Point{kFeZero, kFeOne, kFeOne, kFeZero}; }
    static Point base() { return Point{kBaseX, kBaseY, kFeOne, kBaseT}; }
};

// Projective coordinates without T, enough between two doublings.
struct ProjectivePoint {
    Fe X, Y, Z;
};

// The "completed" result of an addition or doubling: x = X/Z, y = Y/T.
struct CompletedPoint {
    Fe X, Y, Z, T;
};

// A point prepared as the second operand of an addition.
struct CachedPoint {
    Fe YplusX, YminusX, Z, T2d;
};

// The same with Z = 1, for precomputed tables.
struct AffineNielsPoint {
    Fe yplusx, yminusx, xy2d;
};

[[gnu::always_inline]] inline Point to_extended(const CompletedPoint& p) {
    return Point{fe_mul(p.X, p.T), fe_mul(p.Y, p.Z), fe_mul(p.Z, p.T), fe_mul(p.X, p.Y)};
}

[[gnu::always_inline]] inline ProjectivePoint to_projective(const CompletedPoint& p) {
    return ProjectivePoint{fe_mul(p.X, p.T), fe_mul(p.Y, p.Z), fe_mul(p.Z, p.T)};
}

inline ProjectivePoint to_projective(const Point& p) {
    return ProjectivePoint{p.X, p.Y, p.Z};
}

inline CachedPoint to_cached(const Point& p) {
    return CachedPoint{fe_add(p.Y, p.X), fe_sub(p.Y, p.X), p.Z, fe_mul(p.T, kD2)};
}

[[gnu::always_inline]] inline CompletedPoint dbl(const ProjectivePoint& p) {
    const Fe xx = fe_sq(p.X);
    const Fe yy = fe_sq(p.Y);
    const Fe zz = fe_sq(p.Z);
    const Fe zz2 = fe_add(zz, zz);
    const Fe sum_sq = fe_sq(fe_add(p.X, p.Y));
    const Fe y3 = fe_add(yy, xx);
    const Fe z3 = fe_sub(yy, xx);
    return CompletedPoint{fe_sub_lazy(sum_sq, y3), y3, z3, fe_sub_lazy(zz2, z3)};
}

[[gnu::always_inline]] inline CompletedPoint add(const Point& p, const CachedPoint& q) {
    const Fe pp = fe_mul(fe_add(p.Y, p.X), q.YplusX);
    const Fe mm = fe_mul(fe_sub_lazy(p.Y, p.X), q.YminusX);
    const Fe tt = fe_mul(q.T2d, p.T);
    const Fe zz = fe_mul(p.Z, q.Z);
    const Fe zz2 = fe_add(zz, zz);
    return CompletedPoint{fe_sub_lazy(pp, mm), fe_add(pp, mm), fe_add(zz2, tt),
                          fe_sub_lazy(zz2, tt)};
}

[[gnu::always_inline]] inline CompletedPoint sub(const Point& p, const CachedPoint& q) {
    const Fe pm = fe_mul(fe_add(p.Y, p.X), q.YminusX);
    const Fe mp = fe_mul(fe_sub_lazy(p.Y, p.X), q.YplusX);
    const Fe tt = fe_mul(q.T2d, p.T);
    const Fe zz = fe_mul(p.Z, q.Z);
    const Fe zz2 = fe_add(zz, zz);
    return CompletedPoint{fe_sub_lazy(pm, mp), fe_add(pm, mp), fe_sub_lazy(zz2, tt),
                          fe_add(zz2, tt)};
}

[[gnu::always_inline]] inline CompletedPoint add(const Point& p, const AffineNielsPoint& q) {
    const Fe pp = fe_mul(fe_add(p.Y, p.X), q.yplusx);
    const Fe mm = fe_mul(fe_sub_lazy(p.Y, p.X), q.yminusx);
    const Fe tt = fe_mul(q.xy2d, p.T);
    const Fe z2 = fe_add(p.Z, p.Z);
    return CompletedPoint{fe_sub_lazy(pp, mm), fe_add(pp, mm), fe_add(z2, tt), fe_sub_lazy(z2, tt)};
}

[[gnu::always_inline]] inline CompletedPoint sub(const Point& p, const AffineNielsPoint& q) {
    const Fe pm = fe_mul(fe_add(p.Y, p.X), q.yminusx);
    const Fe mp = fe_mul(fe_sub_lazy(p.Y, p.X), q.yplusx);
    const Fe tt = fe_mul(q.xy2d, p.T);
    const Fe z2 = fe_add(p.Z, p.Z);
    return CompletedPoint{fe_sub_lazy(pm, mp), fe_add(pm, mp), fe_sub_lazy(z2, tt), fe_add(z2, tt)};
}

inline Point operator+(const Point& p, const Point& q) {
    return to_extended(add(p, to_cached(q)));
}
inline Point operator-(const Point& p, const Point& q) {
    return to_extended(sub(p, to_cached(q)));
}
inline Point doubled(const Point& p) {
    return to_extended(dbl(to_projective(p)));
}

}  // namespace talyx::crypto::ristretto
