/*
 * Pairs a block's short hash with its height, reading a missing height as 0.
 */
#include "p2p/block_label.hpp"

#include <talyx/consensus/block_contents.hpp>

namespace talyx::cli::p2p {

BlockLabel block_label(const primitives::Block& block) {
    return BlockLabel{block.hash().short_hex(), consensus::block_height(block).value_or(0)};
}

}  // namespace talyx::cli::p2p
