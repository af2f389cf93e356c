/*
 * Computes a block's size as the fixed header length plus each transaction's canonical size, and
 * reads its height from the nonce of a leading coinbase.
 */
#include <talyx/consensus/block_contents.hpp>

namespace talyx::consensus {

std::uint64_t block_size(std::span<const primitives::Transaction> transactions) {
    std::uint64_t size = primitives::BlockHeader::kEncodedLength;
    for (const auto& tx : transactions) {
        size += tx.canonical_size();
    }
    return size;
}

std::optional<std::uint32_t> block_height(const primitives::Block& block) {
    // The test for an empty list must come first, as front() needs an element.
    if (block.transactions.empty() ||
        block.transactions.front().tx_type != primitives::TxType::coinbase) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(block.transactions.front().nonce);
}

}  // namespace talyx::consensus
