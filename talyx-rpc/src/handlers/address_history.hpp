#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include <talyx/node/node.hpp>
#include <talyx/rpc/api_error.hpp>

namespace talyx::rpc::handlers {

// One transaction of an account: confirmed ones carry their block's height and time.
struct AddressTxEntry {
    primitives::Hash256 txid;
    std::optional<std::uint32_t> block_height;
    std::optional<std::uint32_t> timestamp;
    // Paid to the account minus what it spent of the account's outputs, held at the 64-bit
    // signed ends.
    std::int64_t value_change = 0;
};

// Every transaction of the account: the confirmed ones in ascending txid order, then the pending
// ones highest fee rate first. Each block is loaded once, and only summaries of its transactions
// are kept, so the cost in memory follows the history rather than the blocks.
std::expected<std::vector<AddressTxEntry>, ApiError> address_history(
    const node::Node& node, const primitives::Hash256& account);

}  // namespace talyx::rpc::handlers
