#pragma once

// The network a program works on, named as on every program's command line.

#include <expected>
#include <string_view>

#include <talyx/primitives/network.hpp>

#include "usage/option_error.hpp"

namespace talyx::cli {

// "dev"/"devnet", "test"/"testnet", "main"/"mainnet" in any case.
std::expected<primitives::NetworkKind, OptionError> parse_network(std::string_view text);

}  // namespace talyx::cli
