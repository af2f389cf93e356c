#pragma once

#include <talyx/runtime/clock.hpp>

namespace talyx::runtime {

// Allows events at `per_second` on average and `burst` at once: a bucket of `burst` tokens that
// refills at `per_second`, one token taken per event unless an event is given a weight. It
// starts full.
class TokenBucket {
  public:
    using TimePoint = MonotonicClock::time_point;

    TokenBucket(double per_second, double burst, TimePoint now);

    // Takes `count` tokens when there are that many; false, taking none, when there are fewer.
    bool try_take(TimePoint now, double count = 1);
    // Whether it has refilled to where it started, so that it may be forgotten.
    bool full(TimePoint now) const;

  private:
    double tokens_at(TimePoint now) const;

    double per_second_;
    double burst_;
    double tokens_;
    TimePoint updated_;
};

}  // namespace talyx::runtime
