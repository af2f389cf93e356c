#pragma once

// The rules a block applies to its transactions against the chain as it stood before the block:
// every spent output exists, is spent once in the block, belongs to the key of its input and is
// signed for; no transaction pays out more than it spends; the coinbase takes at most the reward
// and the fees. The pool's own rules (nonce sequence, lock time, maturity, dust, fee rate) do not
// apply here. What passes comes back as the changes that applying the block makes.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <talyx/consensus/block_signatures.hpp>
#include <talyx/consensus/consensus_error.hpp>
#include <talyx/consensus/validation.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/network.hpp>

namespace talyx::consensus {

// An output the block spends, as the chain held it.
struct SpentOutpoint {
    primitives::Hash256 txid;
    std::uint32_t index = 0;
    validation::SpentOutput output;
};

// A plain output the block creates; confidential outputs create none.
struct CreatedOutput {
    primitives::Hash256 txid;
    std::uint32_t index = 0;
    std::uint64_t value = 0;
    primitives::Hash256 pubkey_hash;
    bool is_coinbase = false;
};

// A sender's nonce as the chain held it (0 when it held none) and as the block leaves it: one
// past the transaction's own, whatever the sequence.
struct NonceWrite {
    primitives::Hash256 account;
    std::uint64_t previous = 0;
    std::uint64_t next = 0;
};

// One transaction's changes, to be applied in this order: spends, then the nonce, then outputs.
struct TransactionEffects {
    std::vector<SpentOutpoint> spent;
    std::optional<NonceWrite> nonce;
    std::vector<CreatedOutput> created;
};

struct BlockEffects {
    // One per transaction, in block order.
    std::vector<TransactionEffects> transactions;
    std::uint64_t total_fees = 0;
};

// Checks the block's transactions at the given height against the chain view. The block has
// passed validate_block, whose txids come along; signatures are over the network's signing
// hash. Lookups see the chain before the block, so an output created in the block cannot be
// spent in it. The first failure decides. Signatures are read from `signatures` when given,
// verified in place otherwise.
std::expected<BlockEffects, ConsensusError> check_block_transactions(
    const validation::ChainView& chain, primitives::NetworkKind network,
    const primitives::Block& block, std::span<const primitives::Hash256> txids,
    std::uint32_t height, const BlockSignatures* signatures = nullptr);

}  // namespace talyx::consensus
