#pragma once

#include <cstdint>
#include <span>

namespace talyx::cli {

// The text without the Unicode white space (characters with the White_Space property, among them
// the line break and the carriage return) at either end. The text must be valid UTF-8.
std::span<const std::uint8_t> trim_white_space(std::span<const std::uint8_t> text);

}  // namespace talyx::cli
