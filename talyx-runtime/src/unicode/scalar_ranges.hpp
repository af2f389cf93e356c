#pragma once

// The generated Unicode tables: sorted, non-overlapping ranges of scalar values.

#include <algorithm>
#include <iterator>
#include <span>

namespace talyx::runtime {

struct ScalarRange {
    char32_t first;
    char32_t last;
};

inline bool in_ranges(std::span<const ScalarRange> ranges, char32_t scalar) {
    auto after =
        std::upper_bound(ranges.begin(), ranges.end(), scalar,
                         [](char32_t value, const ScalarRange& r) { return value < r.first; });
    return after != ranges.begin() && scalar <= std::prev(after)->last;
}

}  // namespace talyx::runtime
