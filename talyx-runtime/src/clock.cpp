#include <talyx/runtime/clock.hpp>

namespace talyx::runtime {

namespace {

template <typename Unit>
std::uint64_t since_epoch() {
    auto elapsed = std::chrono::system_clock::now().time_since_epoch();
    auto count = std::chrono::duration_cast<Unit>(elapsed).count();
    // A clock set before 1970 reads as the epoch rather than wrapping around.
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

std::uint64_t unix_seconds() {
    return since_epoch<std::chrono::seconds>();
}
std::uint64_t unix_millis() {
    return since_epoch<std::chrono::milliseconds>();
}
std::uint64_t unix_nanos() {
    return since_epoch<std::chrono::nanoseconds>();
}

}  // namespace talyx::runtime
