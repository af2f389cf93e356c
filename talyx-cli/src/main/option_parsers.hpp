#pragma once

// The small parsers that turn option texts into the node's own values.

#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string_view>

#include "usage/network_option.hpp"
#include "usage/option_error.hpp"

namespace talyx::cli {

// 64 hex digits, or a 75-character "tlz" address whose checksum must match: a mistyped address
// would pay an account nobody holds.
std::expected<std::array<std::uint8_t, 32>, OptionError> parse_miner_address(std::string_view text);

// Installs the console logger at the named level; an unknown name is reported on err and info
// is used.
void init_logging(std::string_view level_text, std::ostream& err);

}  // namespace talyx::cli
