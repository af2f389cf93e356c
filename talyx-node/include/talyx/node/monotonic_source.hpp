#pragma once

#include <functional>

#include <talyx/runtime/clock.hpp>

namespace talyx::node {

// Where the pools read the monotonic clock; tests hand them a clock they move themselves.
using MonotonicSource = std::function<runtime::MonotonicClock::time_point()>;

}  // namespace talyx::node
