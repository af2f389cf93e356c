#pragma once

#include <cstdint>

namespace talyx::cli {

// Raises the soft limit of open files towards 4,096, as far as the hard limit allows, and returns
// the limit then in force (the largest value for none, or when it cannot be read).
std::uint64_t raise_open_file_limit();

}  // namespace talyx::cli
