/*
 * Derives the next block's compact difficulty from recent solve times, weighting later ones more.
 * The weighted sum divided by its expected value gives a clamped ratio that scales the last
 * target: slow blocks raise it, which makes mining easier. The result never exceeds the
 * proof-of-work limit, which also serves when there is too little history.
 */
#include <algorithm>

#include <talyx/consensus/constants.hpp>
#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/consensus/retarget.hpp>

namespace talyx::consensus {

namespace {

// The ratio is applied as an integer factor in millionths.
constexpr unsigned __int128 kRatioScale = 1'000'000;

// The weights 1..60 sum to 1,830, so 30-second blocks give a weighted sum of 54,900.
constexpr double kExpectedWeightedSum =
    kTargetBlockSeconds * static_cast<double>(kRetargetWindow * (kRetargetWindow + 1)) / 2.0;

double weighted_solve_time_sum(std::span<const std::uint64_t> timestamps) {
    double sum = 0.0;
    for (std::size_t i = 1; i <= kRetargetWindow; ++i) {
        // Timestamps may go backwards: the difference is signed, and anything below 2 counts as 1.
        const auto solve_time = static_cast<std::int64_t>(timestamps[i] - timestamps[i - 1]);
        const double counted =
            std::min(static_cast<double>(solve_time < 2 ? 1 : solve_time), kMaxCountedSolveSeconds);
        sum += static_cast<double>(i) * counted;
    }
    return sum;
}

}  // namespace

std::uint32_t next_difficulty(std::span<const std::uint64_t> timestamps,
                              std::span<const std::uint32_t> bits) {
    if (timestamps.size() < kRetargetWindow + 1 || bits.size() < kRetargetWindow) {
        return kPowLimitBits;
    }
    const std::uint32_t last = bits[kRetargetWindow - 1];
    const std::uint32_t mantissa = last & 0x7FFFFF;
    // A zero mantissa stays zero under any ratio, so the bits are passed on unchanged.
    if (mantissa == 0) {
        return last;
    }
    std::uint32_t exponent = last >> 24;

    const double ratio = std::clamp(weighted_solve_time_sum(timestamps) / kExpectedWeightedSum,
                                    kMinRetargetRatio, kMaxRetargetRatio);
    const auto factor = static_cast<unsigned __int128>(ratio * static_cast<double>(kRatioScale));
    // At most 2^23 × 4,000,000, far from overflowing.
    const unsigned __int128 product = mantissa * factor;
    // Keeps the mantissa from reaching zero: 1 with a factor of 500,000 would scale to 0.
    if (product < kRatioScale) {
        return (last & 0xFF000000) | 1;
    }
    unsigned __int128 scaled = product / kRatioScale;
    // Each shift drops a byte and the exponent makes up for it: 0xFFFFFE becomes 0xFFFF with the
    // exponent one higher.
    while (scaled > 0x7FFFFF) {
        scaled >>= 8;
        ++exponent;
    }
    if (exponent > 32) {
        return kPowLimitBits;
    }
    const auto candidate = static_cast<std::uint32_t>((exponent << 24) + scaled);
    if (compact_to_target(candidate) > compact_to_target(kPowLimitBits)) {
        return kPowLimitBits;
    }
    return candidate;
}

}  // namespace talyx::consensus
