#pragma once

#include <cstdint>
#include <span>

namespace talyx::wallet {

// Fills the bytes from the operating system's cryptographic random source.
void fill_random(std::span<std::uint8_t> bytes);

}  // namespace talyx::wallet
