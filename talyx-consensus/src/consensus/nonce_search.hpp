#pragma once

#include <atomic>
#include <cstdint>

#include <talyx/consensus/mining.hpp>
#include <talyx/primitives/block.hpp>

namespace talyx::consensus {

// mine_nonce from nonce `first` of the current pass, over passes of the nonces `range` before
// each timestamp bump. Mining passes over all 2^32 or a thread's share of them; a small range
// lets the bump be exercised without 2^32 hashes.
NonceSearchResult search_nonce(primitives::BlockHeader& header, std::uint32_t first,
                               std::uint64_t max_attempts, NonceRange range,
                               const std::atomic<bool>* stop = nullptr);

}  // namespace talyx::consensus
