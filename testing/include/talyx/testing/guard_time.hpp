#pragma once

// How long a test waits for what must happen before it calls the wait a hang.

#include <chrono>

namespace talyx::testing {

// Far above what any test needs on the slowest path it runs on (portable SHA-256 under the
// sanitizers on two busy cores); reached only when a test hangs. Work that must finish, such as
// mining a block, is waited for under it and never timed.
inline constexpr std::chrono::seconds kGuard{300};

}  // namespace talyx::testing
