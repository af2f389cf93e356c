/*
 * Supplies the system clock as a callable and turns time points into unsigned counts since the
 * epoch, with all three units going through one template.
 */
#include <talyx/ai/wall_clock.hpp>

namespace talyx::ai {

namespace {

template <typename Unit>
std::uint64_t since_epoch(std::chrono::system_clock::time_point time) {
    const auto count = std::chrono::floor<Unit>(time.time_since_epoch()).count();
    // A time before the epoch gives 0; cast directly, -3 would become a huge unsigned number.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

WallClock system_wall_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

std::uint64_t unix_seconds_of(std::chrono::system_clock::time_point time) {
    return since_epoch<std::chrono::seconds>(time);
}

std::uint64_t unix_millis_of(std::chrono::system_clock::time_point time) {
    return since_epoch<std::chrono::milliseconds>(time);
}

std::uint64_t unix_nanos_of(std::chrono::system_clock::time_point time) {
    return since_epoch<std::chrono::nanoseconds>(time);
}

}  // namespace talyx::ai
