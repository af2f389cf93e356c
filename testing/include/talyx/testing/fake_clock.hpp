#pragma once

#include <chrono>

#include <talyx/node/monotonic_source.hpp>

namespace talyx::node::testing {

// A monotonic clock that moves only when a test moves it.
class FakeClock {
  public:
    runtime::MonotonicClock::time_point now() const { return now_; }
    void advance(std::chrono::nanoseconds step) { now_ += step; }
    MonotonicSource source() {
        return [this] { return now_; };
    }

  private:
    runtime::MonotonicClock::time_point now_{std::chrono::hours(1'000)};
};

}  // namespace talyx::node::testing
