#pragma once

#include <concepts>
#include <limits>

namespace talyx::runtime {

// A float as an integer, truncated toward zero and held at the type's ends: NaN gives 0 and
// values past either end give that end. A plain conversion of such values is undefined.
template <std::integral Integer>
constexpr Integer saturating_from_float(double value) {
    if (value != value) {  // NaN
        return 0;
    }
    constexpr auto lowest = std::numeric_limits<Integer>::min();
    constexpr auto highest = std::numeric_limits<Integer>::max();
    if (value <= static_cast<double>(lowest)) {
        return lowest;
    }
    // The highest value rounds up to a power of two as a double, which the type cannot hold.
    if (value >= static_cast<double>(highest)) {
        return highest;
    }
    return static_cast<Integer>(value);
}

// The sum held at the type's largest value.
template <std::unsigned_integral Integer>
constexpr Integer saturating_add(Integer a, Integer b) {
    Integer sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<Integer>::max() : sum;
}

}  // namespace talyx::runtime
