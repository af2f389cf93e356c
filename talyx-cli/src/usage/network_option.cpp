/*
 * Maps a network name, typed in any letter case, to its enum value by comparing a lowercased copy;
 * the error for an unknown name carries the text as typed.
 */
#include "usage/network_option.hpp"

#include <string>

#include <talyx/runtime/ascii.hpp>

namespace talyx::cli {

std::expected<primitives::NetworkKind, OptionError> parse_network(std::string_view text) {
    std::string lower = runtime::ascii_lower(text);
    if (lower == "dev" || lower == "devnet") {
        return primitives::NetworkKind::devnet;
    }
    if (lower == "test" || lower == "testnet") {
        return primitives::NetworkKind::testnet;
    }
    if (lower == "main" || lower == "mainnet") {
        return primitives::NetworkKind::mainnet;
    }
    return std::unexpected(option_error::InvalidNetwork{std::string(text)});
}

}  // namespace talyx::cli
