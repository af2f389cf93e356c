#pragma once

#include <string_view>

namespace talyx::cli {

// Lines of 59 "═", around banners.
inline constexpr std::string_view kSeparator =
    "═══════════════════════════════════════════════════════════";

}  // namespace talyx::cli
