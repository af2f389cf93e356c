#pragma once

#include <cstdint>
#include <optional>

#include <talyx/runtime/clock.hpp>

namespace talyx::runtime {

// Counts what was dropped and says when to tell of it: at the first drop, then at most once per
// interval, with the drops since it was last told. A flood is told of without a line per drop.
class DropTally {
  public:
    using TimePoint = MonotonicClock::time_point;

    explicit DropTally(MonotonicClock::duration interval) : interval_(interval) {}

    // Counts one drop; the drops to tell of when it is time.
    std::optional<std::uint64_t> count(TimePoint now);

    std::uint64_t total() const { return total_; }

  private:
    MonotonicClock::duration interval_;
    std::uint64_t total_ = 0;
    std::uint64_t untold_ = 0;
    std::optional<TimePoint> told_at_;
};

}  // namespace talyx::runtime
