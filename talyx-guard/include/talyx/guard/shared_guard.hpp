#pragma once

#include <memory>

#include <talyx/guard/network_guard.hpp>
#include <talyx/runtime/async/rw_lock.hpp>

namespace talyx::guard {

// The one guard of the process behind its own lock: observations write, views read. Null when
// the guard did not start.
using SharedGuard = std::shared_ptr<runtime::async::RwLock<NetworkGuard>>;

}  // namespace talyx::guard
