#pragma once

#include <cstdint>

namespace talyx::primitives::record {

// Values up to 250 are their own single byte; larger ones follow a tag naming their width.
inline constexpr std::uint8_t kMaxInlineValue = 250;
inline constexpr std::uint8_t kTag16 = 251;
inline constexpr std::uint8_t kTag32 = 252;
inline constexpr std::uint8_t kTag64 = 253;
inline constexpr std::uint8_t kTag128 = 254;  // never written; a reader refuses it

}  // namespace talyx::primitives::record
