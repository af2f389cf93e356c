#pragma once

#include <string_view>

#include <talyx/node/node_handle.hpp>

namespace talyx::cli {

using node::NodeHandle;

// Lines of 59 "═", around banners.
inline constexpr std::string_view kSeparator =
    "═══════════════════════════════════════════════════════════";

}  // namespace talyx::cli
