#pragma once

#include <cstdint>

#include <talyx/consensus/mining.hpp>
#include <talyx/primitives/block.hpp>

namespace talyx::consensus {

// mine_nonce from nonce `first` of the current pass, over passes of `pass_size` nonces (at most
// 2^32) before each timestamp bump. Mining uses the full 2^32; a smaller pass lets the bump be
// exercised without 2^32 hashes.
NonceSearchResult search_nonce(primitives::BlockHeader& header, std::uint32_t first,
                               std::uint64_t max_attempts, std::uint64_t pass_size);

}  // namespace talyx::consensus
