#pragma once

#include <filesystem>

#include <talyx/guard/shared_guard.hpp>

namespace talyx::cli {

// Builds the guard from the data directory behind its lock. A guard that cannot start is
// reported and left out: the node runs without one (null).
guard::SharedGuard start_guard(const std::filesystem::path& data_dir);

}  // namespace talyx::cli
