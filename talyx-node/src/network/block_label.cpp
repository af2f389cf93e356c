/*
 * Names a block for display by its short hash and height, taken directly or out of a network
 * message.
 */
#include <talyx/consensus/block_contents.hpp>
#include <talyx/node/network/block_label.hpp>

namespace talyx::node::network {

// Height 0 also stands for a block whose height cannot be determined.
BlockLabel block_label(const primitives::Block& block) {
    return BlockLabel{block.hash().short_hex(), consensus::block_height(block).value_or(0)};
}

std::optional<BlockLabel> block_label(const NetworkMessage& message) {
    const auto* block = std::get_if<message::Block>(&message);
    if (block == nullptr) {
        return std::nullopt;
    }
    return block_label(block->block);
}

}  // namespace talyx::node::network
