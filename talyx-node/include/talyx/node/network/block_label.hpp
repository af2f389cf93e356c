#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <talyx/node/network/message.hpp>
#include <talyx/primitives/block.hpp>

namespace talyx::node::network {

// How network events name a block: its hash's first 8 bytes as hex, and the height its coinbase
// carries (0 without one).
struct BlockLabel {
    std::string hash;
    std::uint32_t height = 0;
};

BlockLabel block_label(const primitives::Block& block);

// The label of a Block message; nothing for any other message.
std::optional<BlockLabel> block_label(const NetworkMessage& message);

}  // namespace talyx::node::network
