#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace talyx::ai {

// The wall clock the services read; tests inject their own.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

WallClock system_wall_clock();

// Whole units since the UNIX epoch; 0 for a time before it.
std::uint64_t unix_seconds_of(std::chrono::system_clock::time_point time);
std::uint64_t unix_millis_of(std::chrono::system_clock::time_point time);
std::uint64_t unix_nanos_of(std::chrono::system_clock::time_point time);

}  // namespace talyx::ai
