/*
 * Limits a rate with tokens that refill continuously up to a burst. Refill is computed from the
 * elapsed time when asked, so no timer is needed.
 */
#include <algorithm>
#include <chrono>

#include <talyx/runtime/token_bucket.hpp>

namespace talyx::runtime {

TokenBucket::TokenBucket(double per_second, double burst, TimePoint now)
    : per_second_(per_second), burst_(burst), tokens_(burst), updated_(now) {}

double TokenBucket::tokens_at(TimePoint now) const {
    // A clock read before the last one adds nothing.
    const std::chrono::duration<double> elapsed = std::max(now - updated_, TimePoint::duration{});
    return std::min(burst_, tokens_ + elapsed.count() * per_second_);
}

bool TokenBucket::try_take(TimePoint now, double count) {
    // A refused take still stores the refill. At 2 per second, 1 token left and 0.5 s later make
    // 2: taking 3 fails and leaves 2.
    tokens_ = tokens_at(now);
    updated_ = std::max(updated_, now);
    if (tokens_ < count) {
        return false;
    }
    tokens_ -= count;
    return true;
}

bool TokenBucket::full(TimePoint now) const {
    return tokens_at(now) >= burst_;
}

}  // namespace talyx::runtime
