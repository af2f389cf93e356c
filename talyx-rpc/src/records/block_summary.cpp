/*
 * Builds the JSON record of a block from its header, hash and transaction count; the shorter
 * overload takes the height from the block and hands over to the other. ordered_json keeps
 * insertion order, so moving an assignment moves its key in the output.
 */
#include "records/block_summary.hpp"

#include <talyx/consensus/block_contents.hpp>

namespace talyx::rpc::records {

nlohmann::ordered_json block_summary(const primitives::Block& block, std::uint32_t height) {
    const auto& header = block.header;
    nlohmann::ordered_json summary;
    summary["hash"] = block.hash().to_hex();
    summary["height"] = height;
    summary["timestamp"] = header.timestamp;
    summary["prev_block_hash"] = header.prev_block_hash.to_hex();
    summary["merkle_root"] = header.merkle_root.to_hex();
    summary["nonce"] = std::uint64_t{header.nonce};
    // The compact form, as a plain number.
    summary["difficulty"] = header.difficulty_target;
    summary["transaction_count"] = block.transactions.size();
    return summary;
}

nlohmann::ordered_json block_summary(const primitives::Block& block) {
    // A missing height and a real height of 0 look alike in the result.
    return block_summary(block, consensus::block_height(block).value_or(0));
}

}  // namespace talyx::rpc::records
