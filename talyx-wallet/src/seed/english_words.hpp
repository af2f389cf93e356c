#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace talyx::wallet::seed {

inline constexpr std::size_t kWordCount = 2048;

// The BIP-39 English word list; a word's position is its 11-bit value.
std::span<const std::string_view, kWordCount> english_words();

}  // namespace talyx::wallet::seed
