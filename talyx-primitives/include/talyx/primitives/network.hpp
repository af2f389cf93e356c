#pragma once

#include <cstdint>
#include <string_view>

namespace talyx::primitives {

enum class NetworkKind : std::uint8_t { devnet = 0, testnet = 1, mainnet = 2 };

// The network id text: named in the handshake and the domain of every signing hash.
constexpr std::string_view network_id(NetworkKind network) {
    switch (network) {
        case NetworkKind::devnet:
            return "talyx-dev-1";
        case NetworkKind::testnet:
            return "talyx-test-1";
        case NetworkKind::mainnet:
            return "talyx-mainnet-1";
    }
    return {};
}

constexpr std::string_view debug_variant_name(NetworkKind network) {
    switch (network) {
        case NetworkKind::devnet:
            return "Devnet";
        case NetworkKind::testnet:
            return "Testnet";
        case NetworkKind::mainnet:
            return "Mainnet";
    }
    return {};
}

}  // namespace talyx::primitives
