#pragma once

#include <cstdint>

#include <talyx/consensus/constants.hpp>
#include <talyx/primitives/network.hpp>

namespace talyx::node {

// The easiest target a block of the network may carry.
inline std::uint32_t easiest_bits(primitives::NetworkKind network) {
    return network == primitives::NetworkKind::devnet ? 0x1f00ffff : consensus::kPowLimitBits;
}

}  // namespace talyx::node
