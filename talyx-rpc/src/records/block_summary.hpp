#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include <talyx/primitives/block.hpp>

namespace talyx::rpc::records {

// A block without its transactions, as the block routes answer it and "new_block" events carry
// it: hash, height, timestamp, prev_block_hash, merkle_root, nonce, difficulty,
// transaction_count, in that order.
nlohmann::ordered_json block_summary(const primitives::Block& block, std::uint32_t height);

// The same with the height the block's coinbase carries, 0 when it carries none.
nlohmann::ordered_json block_summary(const primitives::Block& block);

}  // namespace talyx::rpc::records
