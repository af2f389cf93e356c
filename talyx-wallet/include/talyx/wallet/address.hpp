#pragma once

// Account addresses as users see and type them: "tlz", the 32-byte account hash in hex and a
// 4-byte checksum that catches typing mistakes.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <talyx/primitives/hash256.hpp>
#include <talyx/wallet/wallet_error.hpp>

namespace talyx::wallet::address {

using Checksum = std::array<std::uint8_t, 4>;

// The first 4 bytes of SHA-256(SHA-256("talyx-addr-v2:" || account)).
Checksum checksum(const primitives::Hash256& account);

// "tlz", the hash and its checksum in lower-case hex: 75 characters.
std::string format_address(const primitives::Hash256& account);

// Reads the 75-character form (checksum tested) or the 67-character form without checksum.
// The prefix is case-sensitive, the hex digits are not.
std::expected<primitives::Hash256, WalletError> parse_address(std::string_view text);

}  // namespace talyx::wallet::address
