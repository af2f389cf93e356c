/*
 * Keeps the best block hash and height in memory beside the storage that holds the chain, and
 * derives difficulty and timestamps from stored headers. open restores the tip from storage and
 * init_genesis writes the first block. A switch gathers the changes of a reorganization in a
 * batch: begin_switch opens it, write_switch_so_far may commit parts of it, and commit_switch or
 * abandon_switch ends it. The in-memory tip must match what was last written whenever a switch is
 * dropped.
 */
#include <algorithm>
#include <utility>

#include <talyx/consensus/block_validation.hpp>
#include <talyx/consensus/constants.hpp>
#include <talyx/consensus/retarget.hpp>
#include <talyx/node/state.hpp>

#include "state/chain_switch.hpp"

namespace talyx::node {

ChainState::ChainState(Storage storage, primitives::NetworkKind network,
                       std::optional<Hash256> best_block_hash,
                       std::optional<std::uint32_t> best_height)
    : storage_(std::move(storage)),
      network_(network),
      best_block_hash_(best_block_hash),
      best_height_(best_height) {}

// The move operations and destructor are defaulted here, where chain_switch.hpp is included,
// because destroying the owned Switch needs its full definition.
ChainState::ChainState(ChainState&&) noexcept = default;
ChainState& ChainState::operator=(ChainState&&) noexcept = default;
ChainState::~ChainState() = default;

void ChainState::begin_switch() {
    switch_ = std::make_unique<Switch>(storage_, best_block_hash_, best_height_);
}

// Commits what the switch has gathered and keeps it open with a fresh batch. A success moves the
// point abandon_switch returns to: if a switch begins at height 100, is written at 105 and
// abandoned at 108, the tip goes back to 105. A failed commit abandons the switch at once, so the
// tip falls back to the last written one.
StateResult<void> ChainState::write_switch_so_far() {
    if (!switch_) {
        return {};
    }
    StorageBatch written = std::exchange(switch_->batch, storage_.batch());
    if (auto committed = storage_.commit(std::move(written)); !committed) {
        abandon_switch();
        return std::unexpected(committed.error());
    }
    switch_->pending.clear();
    switch_->written_hash = best_block_hash_;
    switch_->written_height = best_height_;
    return {};
}

// When the write fails the switch is already gone, so callers have nothing left to abandon.
// Without an open switch this succeeds and writes nothing.
StateResult<void> ChainState::commit_switch() {
    TALYX_TRY_VOID(write_switch_so_far());
    switch_.reset();
    return {};
}

// Only the in-memory tip needs restoring, as the unwritten batch is discarded with the switch. A
// second call does nothing.
void ChainState::abandon_switch() {
    if (!switch_) {
        return;
    }
    best_block_hash_ = switch_->written_hash;
    best_height_ = switch_->written_height;
    switch_.reset();
}

std::size_t ChainState::switch_bytes() const {
    return switch_ ? switch_->batch.size_bytes() : 0;
}

StateResult<ChainState> ChainState::open(Storage storage, primitives::NetworkKind network) {
    // Both values are read before storage is moved into the new object.
    TALYX_TRY(auto best_block_hash, storage.get_best_block_hash());
    TALYX_TRY(auto best_height, storage.get_best_height());
    return ChainState(std::move(storage), network, best_block_hash, best_height);
}

StateResult<void> ChainState::init_genesis(const Block& genesis) {
    TALYX_TRY(auto existing, storage_.get_genesis_hash());
    Hash256 hash = genesis.hash();
    // Once the hash was written on its own before the block's batch: a first start stopped
    // between the two left the hash without the block or a tip, which this finishes.
    const bool unfinished = existing == hash && !best_block_hash_;
    // A second start with the same genesis and a tip in place ends here too, as does a different
    // genesis hash.
    if (existing && !unfinished) {
        return std::unexpected(state_error::GenesisAlreadyInitialized{});
    }
    if (auto checked = consensus::check_block_structure(genesis); !checked) {
        return std::unexpected(checked.error());
    }

    std::vector<Hash256> txids = transaction_ids(genesis);
    // Block, outputs, indexes and tip go into one batch, so a start that stops midway cannot leave
    // some of them without the others.
    StorageBatch batch = storage_.batch();
    batch.put_block_with_transactions(genesis, txids);
    for (std::size_t position = 0; position < genesis.transactions.size(); ++position) {
        const auto& tx = genesis.transactions[position];
        const Hash256& txid = txids[position];
        for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
            batch.put_utxo(txid, static_cast<std::uint32_t>(i),
                           UtxoEntry{tx.outputs[i].value.units(), tx.outputs[i].pubkey_hash, 0,
                                     true, std::nullopt});
        }
    }
    batch.set_genesis_hash(hash);
    batch.set_best_block_hash(hash);
    batch.set_best_height(0);
    batch.put_chain_work(hash, consensus::chain_work(genesis.header.difficulty_target));
    batch.index_block_transactions(genesis, 0, txids);
    batch.put_height_index(0, hash);
    TALYX_TRY_VOID(storage_.commit(std::move(batch)));

    // The tip in memory is set only after the commit, so a failed write leaves it as it was.
    best_block_hash_ = hash;
    best_height_ = 0;
    return {};
}

// Returns up to count timestamps ending at the tip, oldest first. With the tip at height 10 and
// count 3 the walk reads 10, 9, 8 and the result is ordered 8, 9, 10. The list is shorter when the
// chain is, and empty when there is no tip.
StateResult<std::vector<std::uint64_t>> ChainState::recent_timestamps(std::size_t count) const {
    std::vector<std::uint64_t> timestamps;
    if (!best_block_hash_) {
        return timestamps;
    }
    Hash256 hash = *best_block_hash_;
    while (timestamps.size() < count) {
        auto header = storage_.get_header(hash);
        if (!header) {
            if (header.error().is<storage_error::NotFound>()) {
                break;
            }
            return std::unexpected(header.error());
        }
        timestamps.push_back(header->timestamp);
        if (header->prev_block_hash == Hash256{}) {
            break;
        }
        hash = header->prev_block_hash;
    }
    std::reverse(timestamps.begin(), timestamps.end());
    return timestamps;
}

// Gives the target for a block at height whose parent is prev_hash. It follows the parent's own
// ancestors and not the height index, so it also works for a branch that is not the best chain.
StateResult<std::uint32_t> ChainState::next_difficulty_bits(const Hash256& prev_hash,
                                                            std::uint32_t height) const {
    if (height == 0 || prev_hash == Hash256{}) {
        return consensus::kPowLimitBits;
    }
    // Headers carry everything the retarget reads; the blocks themselves are not loaded.
    auto previous = storage_.get_header(prev_hash);
    if (!previous) {
        if (previous.error().is<storage_error::NotFound>()) {
            return consensus::kPowLimitBits;
        }
        return std::unexpected(previous.error());
    }
    // Too few ancestors for a full window, so the parent's target carries over.
    if (height < consensus::kRetargetWindow) {
        return previous->difficulty_target;
    }

    std::vector<std::uint64_t> timestamps;
    std::vector<std::uint32_t> bits;
    primitives::BlockHeader header = *previous;
    while (true) {
        timestamps.push_back(header.timestamp);
        // One more timestamp than targets is collected, since a window of N intervals has N + 1
        // ends. With a window of 3, a block at height 4 uses the timestamps of blocks 3, 2, 1, 0
        // and the targets of 3, 2, 1.
        if (bits.size() < consensus::kRetargetWindow) {
            bits.push_back(header.difficulty_target);
        }
        // Tested before the parent link, so a chain with just enough headers still retargets. With
        // a window of 3, height 4 gets its fourth timestamp from block 0 and stops here, while
        // height 3 runs out at block 0 and returns that block's target.
        if (timestamps.size() == consensus::kRetargetWindow + 1) {
            break;
        }
        // The chain is shorter than the window: the oldest target reached stands.
        if (header.prev_block_hash == Hash256{}) {
            return bits.back();
        }
        auto parent = storage_.get_header(header.prev_block_hash);
        if (!parent) {
            if (parent.error().is<storage_error::NotFound>()) {
                return bits.back();
            }
            return std::unexpected(parent.error());
        }
        header = *parent;
    }
    // Collected newest first; next_difficulty is given both lists oldest first.
    std::reverse(timestamps.begin(), timestamps.end());
    std::reverse(bits.begin(), bits.end());
    return consensus::next_difficulty(timestamps, bits);
}

StateResult<std::optional<consensus::ChainWork>> ChainState::get_chain_work(
    const Hash256& hash) const {
    TALYX_TRY(auto work, storage_.get_chain_work(hash));
    return work;
}

StateResult<std::optional<Hash256>> ChainState::get_block_hash_at_height(
    std::uint32_t height) const {
    TALYX_TRY(auto hash, storage_.get_block_hash_at_height(height));
    return hash;
}

// A block that is not stored comes back as an empty optional, so an error from here means the read
// itself failed.
StateResult<std::optional<Block>> ChainState::get_block(const Hash256& hash) const {
    auto block = storage_.get_block(hash);
    if (!block) {
        if (block.error().is<storage_error::NotFound>()) {
            return std::optional<Block>{};
        }
        return std::unexpected(block.error());
    }
    return std::optional<Block>(std::move(*block));
}

}  // namespace talyx::node
