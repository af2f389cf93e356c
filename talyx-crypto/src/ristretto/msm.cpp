/*
 * Evaluates a sum of scalar-point products in two parts that are added at the end. Scalars are
 * recoded into sparse signed digits, sorted by bit position, and consumed by one shared run of
 * doublings that adds or subtracts a table entry per digit. With enough fixed terms, those leave
 * that run and are summed through buckets instead, using the shifted multiples in their tables.
 * Terms are numbered with the dynamic ones first and the fixed ones after, and the event lists and
 * table lookups both depend on that numbering.
 */
#include "ristretto/msm.hpp"

#include <algorithm>

namespace talyx::crypto::ristretto {

namespace {

// Width-w non-adjacent form: odd digits below 2^(w-1) in magnitude, at least w - 1 zeros after
// each nonzero digit. Calls emit(position, digit) for the nonzero digits. Scalars below 2^253
// need no digit past position 255.
template <typename Emit>
void non_adjacent_form(const Scalar& scalar, int width, Emit&& emit) {
    const auto bytes = scalar.to_bytes();
    // The fifth word stays zero, so a window that starts near bit 255 can read words[index + 1].
    std::uint64_t words[5] = {};
    for (std::size_t i = 0; i < 32; ++i) {
        words[i / 8] |= std::uint64_t{bytes[i]} << (8 * (i % 8));
    }
    const std::uint64_t window_size = std::uint64_t{1} << width;
    const std::uint64_t window_mask = window_size - 1;
    std::uint64_t carry = 0;
    std::size_t pos = 0;
    while (pos < 256) {
        const std::size_t index = pos / 64;
        const std::size_t bit = pos % 64;
        const std::uint64_t bits = bit < static_cast<std::size_t>(64 - width)
                                       ? words[index] >> bit
                                       : (words[index] >> bit) | (words[index + 1] << (64 - bit));
        // The bit plus the carry is even here, so the digit is zero. The carry stays as it is: 1 +
        // 1 leaves 0 and carries 1 again.
        if ((bits & 1) == carry) {
            ++pos;
            continue;
        }
        const std::uint64_t window = carry + (bits & window_mask);
        // The window is odd here. With width 5, the scalar 31 gives window 31, which is at least
        // 16, so it emits -1 at position 0 and carries; position 5 then emits 1, and 32 - 1 = 31.
        if (window < window_size / 2) {
            carry = 0;
            emit(pos, static_cast<std::int16_t>(window));
        } else {
            carry = 1;
            emit(pos, static_cast<std::int16_t>(static_cast<std::int64_t>(window) -
                                                static_cast<std::int64_t>(window_size)));
        }
        pos += static_cast<std::size_t>(width);
    }
}

// Digits d_j in [-2^(b-1), 2^(b-1)] with scalar = sum of d_j 2^(bj); calls emit(j, d_j) for the
// nonzero ones.
template <typename Emit>
void signed_radix_digits(const Scalar& scalar, Emit&& emit) {
    constexpr int kBits = FixedBaseTable::kRadixBits;
    constexpr std::int64_t kRadix = std::int64_t{1} << kBits;
    const auto bytes = scalar.to_bytes();
    std::uint64_t words[5] = {};
    for (std::size_t i = 0; i < 32; ++i) {
        words[i / 8] |= std::uint64_t{bytes[i]} << (8 * (i % 8));
    }
    std::int64_t carry = 0;
    for (std::size_t j = 0; j < FixedBaseTable::kRadixDigits; ++j) {
        const std::size_t pos = j * kBits;
        const std::size_t index = pos / 64;
        const std::size_t bit = pos % 64;
        std::uint64_t bits = words[index] >> bit;
        if (bit + kBits > 64 && index + 1 < 5) {
            bits |= words[index + 1] << (64 - bit);
        }
        std::int64_t digit = static_cast<std::int64_t>(bits & (kRadix - 1)) + carry;
        // A digit of exactly 1024 is kept, so digits run from -1023 to 1024. For the scalar 2047
        // the first digit is 2047 - 2048 = -1 and the carry makes the next one 1. A carry out of
        // the last digit would be lost, which scalars below 2^253 never cause.
        carry = digit > kRadix / 2 ? 1 : 0;
        digit -= carry * kRadix;
        if (digit != 0) {
            emit(j, digit);
        }
    }
}

// Replaces each value by its inverse with one inversion and about three multiplications per value.
// prefix[i] is the product of the values before i; walking back, acc is the inverse of the product
// of values 0 to i, so multiplying by prefix[i] isolates one inverse. A single zero would turn
// every result into zero, so the values must be nonzero.
void batch_invert(std::span<Fe> values) {
    std::vector<Fe> prefix(values.size());
    Fe acc = kFeOne;
    for (std::size_t i = 0; i < values.size(); ++i) {
        prefix[i] = acc;
        acc = fe_mul(acc, values[i]);
    }
    acc = fe_invert(acc);
    for (std::size_t i = values.size(); i-- > 0;) {
        const Fe inverse = fe_mul(acc, prefix[i]);
        acc = fe_mul(acc, values[i]);
        values[i] = inverse;
    }
}

// Views of the caller's buffers, valid for the one call. straus() writes dynamic_tables, which
// needs one entry per dynamic point.
struct StrausInput {
    std::span<const Point> dynamic_points;
    std::span<msm_detail::DynamicTable> dynamic_tables;
    std::span<const FixedBaseTable* const> fixed_tables;
    std::span<const msm_detail::Event> events;
    // Events for bit 255 - i are [offsets[i], offsets[i + 1]): the top bit comes first.
    const std::array<std::uint32_t, 257>& offsets;
};

// Tables hold odd multiples by magnitude: digits 1, 3 and -5 map to entries 0, 1 and 2.
std::size_t table_index(std::int16_t digit) {
    return static_cast<std::size_t>((digit < 0 ? -digit : digit) / 2);
}

// Fixed tables are too large for the cache: fetching the entry a few additions ahead hides most
// of the memory latency.
constexpr std::uint32_t kPrefetchDistance = 4;

void prefetch_fixed_entry(const StrausInput& in, const msm_detail::Event& event) {
    const std::size_t dynamic_count = in.dynamic_points.size();
    if (event.term >= dynamic_count) {
        const AffineNielsPoint* entry =
            &in.fixed_tables[event.term - dynamic_count]->odd_multiples[table_index(event.digit)];
        __builtin_prefetch(entry);
        // An entry is 15 limbs, 120 bytes, so it extends past one 64-byte cache line.
        __builtin_prefetch(reinterpret_cast<const char*>(entry) + 64);
    }
}

Point straus(const StrausInput& in) {
    for (std::size_t i = 0; i < in.dynamic_points.size(); ++i) {
        const Point& p = in.dynamic_points[i];
        const CachedPoint twice = to_cached(to_extended(dbl(to_projective(p))));
        Point multiple = p;
        in.dynamic_tables[i][0] = to_cached(p);
        for (std::size_t j = 1; j < in.dynamic_tables[i].size(); ++j) {
            multiple = to_extended(add(multiple, twice));
            in.dynamic_tables[i][j] = to_cached(multiple);
        }
    }

    std::size_t first = 0;
    // Offsets are cumulative, so a zero at first + 1 means no event up to and including this slot.
    // Skipping these slots avoids doubling the identity; with no events at all the sum is the
    // identity.
    while (first < 256 && in.offsets[first + 1] == 0) {
        ++first;
    }
    if (first == 256) {
        return Point::identity();
    }
    const std::size_t dynamic_count = in.dynamic_points.size();
    ProjectivePoint projective = to_projective(Point::identity());
    CompletedPoint sum{};
    for (std::size_t slot = first; slot < 256; ++slot) {
        sum = dbl(projective);
        for (std::uint32_t e = in.offsets[slot]; e < in.offsets[slot + 1]; ++e) {
            if (e + kPrefetchDistance < in.events.size()) {
                prefetch_fixed_entry(in, in.events[e + kPrefetchDistance]);
            }
            const msm_detail::Event& event = in.events[e];
            const std::size_t index = table_index(event.digit);
            // Additions need T, which the doubling does not read. Converting to extended form only
            // before an addition, and to projective form before the next doubling, saves a
            // multiplication in slots without events.
            const Point acc = to_extended(sum);
            if (event.term < dynamic_count) {
                const CachedPoint& q = in.dynamic_tables[event.term][index];
                sum = event.digit > 0 ? add(acc, q) : sub(acc, q);
            } else {
                const AffineNielsPoint& q =
                    in.fixed_tables[event.term - dynamic_count]->odd_multiples[index];
                sum = event.digit > 0 ? add(acc, q) : sub(acc, q);
            }
        }
        projective = to_projective(sum);
    }
    return to_extended(sum);
}

}  // namespace

// Builds the multiples of all points in one flat list, kEntries per point with the odd ones first,
// so that batch_invert can bring them to Z = 1 together. The second loop relies on that layout to
// find the table and slot of each entry.
std::vector<FixedBaseTable> make_fixed_base_tables(std::span<const Point> points) {
    constexpr std::size_t kOdd = std::tuple_size_v<decltype(FixedBaseTable::odd_multiples)>;
    constexpr std::size_t kShifted = FixedBaseTable::kRadixDigits;
    constexpr std::size_t kEntries = kOdd + kShifted;
    std::vector<Point> multiples;
    multiples.reserve(points.size() * kEntries);
    for (const Point& p : points) {
        const CachedPoint twice = to_cached(doubled(p));
        multiples.push_back(p);
        for (std::size_t i = 1; i < kOdd; ++i) {
            multiples.push_back(to_extended(ristretto::add(multiples.back(), twice)));
        }
        Point shifted = p;
        for (std::size_t j = 0; j < kShifted; ++j) {
            multiples.push_back(shifted);
            for (int d = 0; d < FixedBaseTable::kRadixBits; ++d) {
                shifted = doubled(shifted);
            }
        }
    }
    std::vector<Fe> z_inverses;
    z_inverses.reserve(multiples.size());
    for (const Point& p : multiples) {
        z_inverses.push_back(p.Z);
    }
    batch_invert(z_inverses);

    std::vector<FixedBaseTable> tables(points.size());
    for (std::size_t i = 0; i < multiples.size(); ++i) {
        const Fe x = fe_mul(multiples[i].X, z_inverses[i]);
        const Fe y = fe_mul(multiples[i].Y, z_inverses[i]);
        const AffineNielsPoint entry{fe_add(y, x), fe_sub(y, x), fe_mul(fe_mul(x, y), kD2)};
        FixedBaseTable& table = tables[i / kEntries];
        const std::size_t slot = i % kEntries;
        if (slot < kOdd) {
            table.odd_multiples[slot] = entry;
        } else {
            table.shifted[slot - kOdd] = entry;
        }
    }
    return tables;
}

// Drops the terms but keeps the vectors' capacity. evaluate() does not clear them, so without this
// call later terms add to the earlier ones.
void MultiScalarMul::clear() {
    dynamic_scalars_.clear();
    dynamic_points_.clear();
    fixed_scalars_.clear();
    fixed_tables_.clear();
}

void MultiScalarMul::add(const Scalar& scalar, const Point& point) {
    dynamic_scalars_.push_back(scalar);
    dynamic_points_.push_back(point);
}

void MultiScalarMul::add(const Scalar& scalar, const FixedBaseTable& table) {
    fixed_scalars_.push_back(scalar);
    fixed_tables_.push_back(&table);
}

// Sum of b * B_b over the buckets B_b, each holding the points whose digit is b.
Point MultiScalarMul::bucket_sum() {
    constexpr std::size_t kBuckets = std::size_t{1} << (FixedBaseTable::kRadixBits - 1);
    // One extra element lets the digit magnitude, up to 1024, be the index; bucket 0 stays unused.
    buckets_.assign(kBuckets + 1, Point::identity());
    for (std::size_t t = 0; t < fixed_tables_.size(); ++t) {
        const FixedBaseTable& table = *fixed_tables_[t];
        signed_radix_digits(fixed_scalars_[t], [&](std::size_t j, std::int64_t digit) {
            if (digit > 0) {
                Point& bucket = buckets_[static_cast<std::size_t>(digit)];
                // The qualifier is needed because the member add() hides the free function. The
                // factor 2^(11j) is already in shifted[j], so digits of every position share the
                // same buckets.
                bucket = to_extended(ristretto::add(bucket, table.shifted[j]));
            } else {
                Point& bucket = buckets_[static_cast<std::size_t>(-digit)];
                bucket = to_extended(sub(bucket, table.shifted[j]));
            }
        });
    }
    Point running = Point::identity();
    Point sum = Point::identity();
    // Bucket b is in running for b rounds and so counts b times. With A in bucket 3 and B in
    // bucket 1, sum goes A, 2A, then 2A + (A + B) = 3A + B.
    for (std::size_t b = kBuckets; b >= 1; --b) {
        running = running + buckets_[b];
        sum = sum + running;
    }
    return sum;
}

// The nonzero window digits of the first term_count terms, grouped by bit with the top bit
// first, so that the main loop reads them in order.
void MultiScalarMul::collect_events(std::size_t term_count) {
    const std::size_t dynamic_count = dynamic_points_.size();
    digits_.clear();
    for (std::size_t t = 0; t < term_count; ++t) {
        const bool dynamic = t < dynamic_count;
        const Scalar& scalar = dynamic ? dynamic_scalars_[t] : fixed_scalars_[t - dynamic_count];
        non_adjacent_form(scalar, dynamic ? kDynamicWindow : FixedBaseTable::kWindow,
                          [&](std::size_t pos, std::int16_t digit) {
                              digits_.push_back(msm_detail::Digit{
                                  static_cast<std::uint8_t>(255 - pos),
                                  msm_detail::Event{static_cast<std::uint32_t>(t), digit}});
                          });
    }
    // A counting sort by slot. Counts go one place up, so that the running sum makes
    // offsets_[slot] the start of its group: slots 3, 5, 3 give group 3 the range [0, 2) and group
    // 5 the range [2, 3). The fill positions are a copy because straus() still needs the starts.
    offsets_.fill(0);
    for (const auto& digit : digits_) {
        ++offsets_[digit.slot + 1];
    }
    for (std::size_t slot = 0; slot < 256; ++slot) {
        offsets_[slot + 1] += offsets_[slot];
    }
    events_.resize(digits_.size());
    std::array<std::uint32_t, 256> fill{};
    std::copy_n(offsets_.begin(), 256, fill.begin());
    for (const auto& digit : digits_) {
        events_[fill[digit.slot]++] = digit.event;
    }
}

Point MultiScalarMul::evaluate() {
    const bool use_buckets = fixed_tables_.size() >= kBucketMethodMinimum;
    const Point bucketed = use_buckets ? bucket_sum() : Point::identity();
    // Fixed terms already summed in the buckets must stay out of the events, or they would count
    // twice.
    collect_events(dynamic_points_.size() + (use_buckets ? 0 : fixed_tables_.size()));
    dynamic_tables_.resize(dynamic_points_.size());
    return bucketed +
           straus(StrausInput{dynamic_points_, dynamic_tables_, fixed_tables_, events_, offsets_});
}

}  // namespace talyx::crypto::ristretto
