#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <talyx/primitives/record/decode_error.hpp>

namespace talyx::primitives::record {

// Where the bytes stop being well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF), or nothing when they are valid throughout.
std::optional<decode_error::Utf8Position> find_invalid_utf8(std::span<const std::uint8_t> bytes);

// The bytes as text, each ill-formed sequence (as find_invalid_utf8 delimits it) replaced by
// U+FFFD; never fails.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

}  // namespace talyx::primitives::record
