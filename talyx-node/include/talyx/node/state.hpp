#pragma once

// The active chain's tip and the application of blocks to the chain database: installing the
// genesis block, connecting a block on the tip with its undo record, disconnecting it again,
// and the chain facts that block rules need (recent timestamps, the next target, fork points).
// It takes no lock: the node serialises every call.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <talyx/consensus/block_signatures.hpp>
#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/node/state_error.hpp>
#include <talyx/node/storage.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/primitives/network.hpp>

namespace talyx::node {

template <typename T>
using StateResult = std::expected<T, StateError>;

class ChainState {
  public:
    // Reads the tip from the database. The network names the domain of the signatures that
    // connected blocks must carry.
    static StateResult<ChainState> open(Storage storage, primitives::NetworkKind network);

    ChainState(ChainState&&) noexcept;
    ChainState& operator=(ChainState&&) noexcept;
    ~ChainState();

    const Storage& storage() const { return storage_; }
    Storage& storage() { return storage_; }
    std::optional<Hash256> best_block_hash() const { return best_block_hash_; }
    std::optional<std::uint32_t> best_height() const { return best_height_; }

    // Stores the genesis block as height 0, its hash with it in one batch. Fails when the database
    // already has a genesis block; this block's hash stored without a tip is finished instead.
    StateResult<void> init_genesis(const Block& genesis);

    // Validates a block that builds on the tip by the rules the chain state can judge alone (no
    // target, no proof of work) and applies it in one batch, or changes nothing.
    StateResult<void> connect_block(const Block& block);
    // Applies a block that builds on the tip and has passed consensus::validate_block there, with
    // the txids that returned: checks its transactions against the chain and writes it in one
    // batch, or changes nothing. Signature verdicts found beforehand come in `signatures`.
    StateResult<void> connect_block(const Block& block, std::span<const Hash256> txids,
                                    const consensus::BlockSignatures* signatures = nullptr);

    // Reverses the tip block from its undo record: restores the outputs it spent and the nonces
    // it changed, removes the outputs and index entries it created and makes its parent the tip,
    // all in one batch.
    std::expected<void, ReorgError> disconnect_block(const Hash256& block_hash);

    // A switch of branch, written whole or not at all. Between begin_switch and commit_switch,
    // connect_block and disconnect_block collect their writes in one batch instead of writing
    // each, the connects reading the outputs and nonces as the blocks before them left them, and
    // the tip in memory follows them. commit_switch writes the batch; abandon_switch, or a failed
    // commit, drops it and puts the tip back where the database has it.
    void begin_switch();
    StateResult<void> commit_switch();
    void abandon_switch();
    // Writes what the switch collected so far and goes on with an empty batch: a switch too large
    // for one batch is written in steps.
    StateResult<void> write_switch_so_far();
    // The bytes the switch's batch holds; 0 without a switch.
    std::size_t switch_bytes() const;

    // The first block on the candidate's ancestry (the candidate included) that lies on the
    // tip's chain; all zero when they share no stored ancestor.
    std::expected<Hash256, ReorgError> find_fork_point(const Hash256& tip,
                                                       const Hash256& candidate) const;

    // Timestamps of up to count blocks ending at the tip, oldest first.
    StateResult<std::vector<std::uint64_t>> recent_timestamps(std::size_t count) const;

    // The compact target the block at height, on top of prev_hash, must carry.
    StateResult<std::uint32_t> next_difficulty_bits(const Hash256& prev_hash,
                                                    std::uint32_t height) const;

    StateResult<std::optional<consensus::ChainWork>> get_chain_work(const Hash256& hash) const;
    StateResult<std::optional<Hash256>> get_block_hash_at_height(std::uint32_t height) const;
    // The stored block, or none.
    StateResult<std::optional<Block>> get_block(const Hash256& hash) const;

  private:
    ChainState(Storage storage, primitives::NetworkKind network,
               std::optional<Hash256> best_block_hash, std::optional<std::uint32_t> best_height);

    // Whether the height index puts this block at this height on the current tip's chain.
    StorageResult<bool> on_active_chain(const Hash256& hash, std::uint32_t height) const;

    struct Switch;

    Storage storage_;
    primitives::NetworkKind network_;
    std::optional<Hash256> best_block_hash_;
    std::optional<std::uint32_t> best_height_;
    // While a switch is being collected.
    std::unique_ptr<Switch> switch_;
};

}  // namespace talyx::node
