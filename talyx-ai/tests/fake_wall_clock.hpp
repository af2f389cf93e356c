#pragma once

#include <atomic>
#include <chrono>

#include <talyx/ai/wall_clock.hpp>

namespace talyx::ai::testing {

// A wall clock that reads what the test sets.
class FakeWallClock {
  public:
    void set(std::chrono::nanoseconds since_epoch) { nanos_ = since_epoch.count(); }
    WallClock clock() {
        return [this] {
            return std::chrono::system_clock::time_point(std::chrono::nanoseconds(nanos_.load()));
        };
    }

  private:
    std::atomic<std::int64_t> nanos_{1'700'000'000'123'456'789};
};

}  // namespace talyx::ai::testing
