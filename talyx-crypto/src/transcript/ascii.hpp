#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace talyx::crypto::transcript {

// The bytes of a label or domain text, as they enter a transcript or hash.
inline std::span<const std::uint8_t> ascii_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace talyx::crypto::transcript
