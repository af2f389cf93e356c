#pragma once

// Variable-time multi-scalar multiplication. Straus' method with signed sliding windows serves
// all terms when few points are fixed; from about 500 fixed points on, those go through the
// bucket method over precomputed multiples 2^(11j) P instead, which is faster there (by a sixth
// at 1,000 points, a quarter at 2,000). Only for public scalars and points.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ristretto/point.hpp"
#include "ristretto/scalar.hpp"

namespace talyx::crypto::ristretto {

// The precomputed multiples of a fixed point P.
struct FixedBaseTable {
    static constexpr int kWindow = 8;
    static constexpr int kRadixBits = 11;
    // Signed digits of radix 2^11 for scalars below 2^253, with room for the last carry.
    static constexpr std::size_t kRadixDigits = 24;

    // P, 3P, 5P, ..., (2^(w-1) - 1)P for signed windows of w bits.
    std::array<AffineNielsPoint, std::size_t{1} << (kWindow - 2)> odd_multiples;
    // 2^(11j) P for j = 0 .. 23.
    std::array<AffineNielsPoint, kRadixDigits> shifted;
};

namespace msm_detail {

using DynamicTable = std::array<CachedPoint, 8>;  // P, 3P, ..., 15P

struct Event {
    std::uint32_t term;
    std::int16_t digit;
};

// An event with the slot of its bit: 255 - position.
struct Digit {
    std::uint8_t slot;
    Event event;
};

}  // namespace msm_detail

// One table per point, sharing a single field inversion.
std::vector<FixedBaseTable> make_fixed_base_tables(std::span<const Point> points);

// Collects terms, then evaluates their sum. Keeping one instance alive reuses its buffers.
class MultiScalarMul {
  public:
    void clear();
    void add(const Scalar& scalar, const Point& point);
    // The table must outlive evaluate().
    void add(const Scalar& scalar, const FixedBaseTable& table);
    Point evaluate();

  private:
    static constexpr int kDynamicWindow = 5;
    // From this many fixed terms on, the bucket method is the faster one.
    static constexpr std::size_t kBucketMethodMinimum = 512;

    Point bucket_sum();
    void collect_events(std::size_t term_count);

    std::vector<Scalar> dynamic_scalars_;
    std::vector<Point> dynamic_points_;
    std::vector<Scalar> fixed_scalars_;
    std::vector<const FixedBaseTable*> fixed_tables_;
    std::vector<msm_detail::DynamicTable> dynamic_tables_;
    std::vector<msm_detail::Digit> digits_;
    std::vector<msm_detail::Event> events_;
    std::array<std::uint32_t, 257> offsets_{};
    std::vector<Point> buckets_;
};

}  // namespace talyx::crypto::ristretto
