#pragma once

// The small parsers that turn option texts into the node's own values.

#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include <talyx/primitives/network.hpp>

namespace talyx::cli {

// "dev"/"devnet", "test"/"testnet", "main"/"mainnet" in any case.
std::expected<primitives::NetworkKind, std::string> parse_network(std::string_view text);

// 64 hex digits, or a 75-character "tlz" address whose hash part is taken without its checksum.
std::expected<std::array<std::uint8_t, 32>, std::string> parse_miner_address(std::string_view text);

// Installs the console logger at the named level; an unknown name is reported on err and info
// is used.
void init_logging(std::string_view level_text, std::ostream& err);

}  // namespace talyx::cli
