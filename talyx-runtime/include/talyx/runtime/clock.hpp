#pragma once

#include <chrono>
#include <cstdint>

namespace talyx::runtime {

// Wall-clock time since the UNIX epoch.
std::uint64_t unix_seconds();
std::uint64_t unix_millis();
std::uint64_t unix_nanos();

// A clock that never goes back, for time-outs and intervals.
using MonotonicClock = std::chrono::steady_clock;

inline MonotonicClock::time_point monotonic_now() {
    return MonotonicClock::now();
}

}  // namespace talyx::runtime
