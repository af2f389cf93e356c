#pragma once

#include <cstdint>
#include <string>

#include <talyx/primitives/block.hpp>

namespace talyx::cli::p2p {

// How connection events name a block: its hash's first 8 bytes as hex, and the height its
// coinbase carries (0 without one).
struct BlockLabel {
    std::string hash;
    std::uint32_t height = 0;
};

BlockLabel block_label(const primitives::Block& block);

}  // namespace talyx::cli::p2p
