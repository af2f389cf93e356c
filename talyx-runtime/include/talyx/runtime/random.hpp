#pragma once

#include <cstdint>
#include <span>

namespace talyx::runtime {

// Fills the bytes from the operating system's cryptographic random source. Aborts the process
// when the system has none: no key, salt or nonce may be made then.
void fill_random(std::span<std::uint8_t> bytes);

}  // namespace talyx::runtime
