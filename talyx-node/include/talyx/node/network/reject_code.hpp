#pragma once

#include <cstdint>

#include <talyx/node/node_error.hpp>

namespace talyx::node::network {

// The reason byte of a Reject.
enum class RejectCode : std::uint8_t {
    invalid = 16,
    duplicate = 18,
    nonstandard = 64,
    dust = 65,
    insufficient_fee = 66,
    checkpoint = 67,
};

// The code a Reject carries for the node's refusal of a peer's transaction or block.
RejectCode tx_reject_code(const NodeError& refusal);
RejectCode block_reject_code(const NodeError& refusal);

}  // namespace talyx::node::network
