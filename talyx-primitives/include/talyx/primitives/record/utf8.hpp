#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <talyx/primitives/record/decode_error.hpp>

namespace talyx::primitives::record {

// Where the bytes stop being well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF), or nothing when they are valid throughout.
std::optional<decode_error::Utf8Position> find_invalid_utf8(std::span<const std::uint8_t> bytes);

// The bytes as text: each ill-formed UTF-8 sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace talyx::primitives::record
