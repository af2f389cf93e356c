#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <talyx/runtime/hex.hpp>

namespace talyx::ai {

// 64 hexadecimal digits of either case: the form of every model and result hash.
inline bool is_hash_text(std::string_view text) {
    std::array<std::uint8_t, 32> ignored;
    return runtime::from_hex_into(text, ignored).has_value();
}

}  // namespace talyx::ai
