/*
 * Opens a node from its data directory and answers reads about its chain, blocks and pool.
 * Node::open validates the settings, opens storage and chain state, installs the genesis block if
 * needed, restores the pool snapshot against that state, fills gaps in the height index and last
 * looks for a better stored branch. Trouble with the snapshot, the index or the branch search is
 * logged and the node still opens; earlier failures are returned. The readers pass storage errors
 * on as node errors, while block lookups report a missing block as an empty optional.
 */
#include <algorithm>
#include <system_error>

#include <talyx/consensus/policy.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/node/node.hpp>
#include <talyx/node/storage_chain_view.hpp>
#include <talyx/runtime/log.hpp>

#include "easiest_bits.hpp"
#include "read_storage.hpp"

namespace talyx::node {

namespace {

// Writes the height index entries the active chain lacks below its tip; returns how many.
StorageResult<std::uint64_t> backfill_height_index(ChainState& chain) {
    auto best_height = chain.best_height();
    auto best_hash = chain.best_block_hash();
    if (!best_height || !best_hash) {
        return 0;
    }
    Storage& storage = chain.storage();
    // The tip's entry stands for the whole index: when it is there nothing is scanned, so a normal
    // start costs one lookup.
    TALYX_TRY(auto tip_entry, storage.get_block_hash_at_height(*best_height));
    if (tip_entry) {
        return 0;
    }
    std::uint64_t written = 0;
    Hash256 hash = *best_hash;
    // Signed 64 bits, so that the step below height 0 ends the loop instead of wrapping. Following
    // parent hashes from the tip keeps the written entries on the active chain.
    for (std::int64_t height = *best_height; height >= 0 && hash != Hash256{}; --height) {
        auto at = static_cast<std::uint32_t>(height);
        TALYX_TRY(auto entry, storage.get_block_hash_at_height(at));
        if (!entry) {
            TALYX_TRY_VOID(storage.write_height_index(at, hash));
            ++written;
        }
        auto header = storage.get_header(hash);
        if (!header) {
            break;
        }
        hash = header->prev_block_hash;
    }
    return written;
}

}  // namespace

Node::Node(NodeConfig config, ChainState chain_state, Mempool mempool)
    : config_(std::move(config)),
      anomaly_(std::make_unique<LockedAnomalyDetector>()),
      verifier_(std::make_unique<VerificationPool>(config_.verification_threads)),
      verified_(std::make_unique<VerifiedTransactions>()),
      chain_state_(std::move(chain_state)),
      started_at_(runtime::monotonic_now()),
      mempool_(std::move(mempool)),
      orphan_pool_(easiest_bits(config_.network)) {
    // The observer captures the address of the heap object and not the node, because open() moves
    // the node out when it returns. A txid the pool reports as removed leaves the verified set
    // too, so the set does not keep growing with transactions long gone from the pool.
    mempool_.set_removal_observer(
        [verified = verified_.get()](const Hash256& txid) { verified->erase_pooled(txid); });
}

NodeResult<Node> Node::open(NodeConfig config) {
    if (auto valid = config.validate(); !valid) {
        return std::unexpected(
            StateError(StorageError(storage_error::Corruption{valid.error().message()})));
    }
    TALYX_TRY(Storage storage, Storage::open(config.data_dir));
    auto opened = ChainState::open(std::move(storage), config.network);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    auto genesis_hash = opened->storage().get_genesis_hash();
    if (!genesis_hash) {
        return std::unexpected(StateError(genesis_hash.error()));
    }
    const primitives::Block genesis = genesis::genesis_block(config.network);
    // A hash without a tip is a first start stopped half-way; the block is written again.
    if (!*genesis_hash || (*genesis_hash == genesis.hash() && !opened->best_block_hash())) {
        if (auto installed = opened->init_genesis(genesis); !installed) {
            return std::unexpected(installed.error());
        }
    }
    Mempool mempool(config.mempool_max_size, config.mempool_max_count);
    // The settings and the opened chain state are given away here, so what follows must read them
    // through node.config_ and node.chain_state_.
    Node node(std::move(config), std::move(*opened), std::move(mempool));

    auto snapshot = node.config_.data_dir / "mempool.dat";
    // The name itself, not what a link points to: a link, even a dangling one, or a FIFO is read
    // and refused with a warning; only a name whose metadata cannot be read is skipped.
    std::error_code unreadable;
    const auto kind = std::filesystem::symlink_status(snapshot, unreadable).type();
    if (!unreadable && kind != std::filesystem::file_type::not_found) {
        // The saved transactions are validated again, against the chain as it stands now, and the
        // callback hands the pool the fee that validation found.
        StorageChainView view(node.chain_state_.storage());
        auto context = node.submission_context(view);
        auto loaded = node.mempool_.load_from_file(
            snapshot,
            [&context](const primitives::Transaction& tx)
                -> std::expected<std::uint64_t, consensus::ValidationError> {
                TALYX_TRY(primitives::Amount fee,
                          consensus::validation::validate_transaction(context, tx));
                return fee.units();
            });
        if (loaded) {
            // Every restored entry passed the stateless checks on its way back in.
            for (const auto& [txid, entry] : node.mempool_.entries()) {
                // The key is made from the network and the transaction, the same form
                // start_signatures looks up when a block brings the transaction.
                node.verified_->insert_pooled(
                    txid, VerifiedTransactions::key(node.config_.network, entry.tx));
            }
            TALYX_INFO("talyx_node::node", "restored mempool from disk").field("loaded", *loaded);
        } else {
            TALYX_WARN("talyx_node::node", "failed to load mempool from disk; starting empty")
                .field("error", loaded.error().message());
        }
    }

    auto backfilled = backfill_height_index(node.chain_state_);
    if (!backfilled) {
        TALYX_WARN("talyx_node::node", "height index reindex failed (non-fatal)")
            .field("error", NodeError(StateError(backfilled.error())).message());
    } else if (*backfilled > 0) {
        TALYX_INFO("talyx_node::node", "backfilled block height index")
            .field("blocks", *backfilled);
    }
    node.resume_best_chain();
    return node;
}

void Node::resume_best_chain() {
    Storage& storage = chain_state_.storage();
    // Left by a switch cut short before its disconnects were written whole.
    if (auto best = chain_state_.best_height()) {
        // Entries above the tip would let get_block_by_height return a block that is not on the
        // active chain, as it consults the index first.
        if (auto removed = storage.remove_height_index_above(*best); !removed) {
            TALYX_WARN("talyx_node::node", "height index above the tip not removed")
                .field("error", NodeError(StateError(removed.error())).message());
        } else if (*removed > 0) {
            TALYX_INFO("talyx_node::node", "removed height index entries above the tip")
                .field("entries", *removed);
        }
    }
    // A branch with more work than the tip, stored before a stop, or whose switch failed.
    auto sought = [&]() -> NodeResult<void> {
        // With no work recorded for the tip, 0 is used, so stored blocks with any work become
        // candidates; seek_best_chain then ranks them and tries the switch.
        TALYX_TRY(auto tip_work, tip_chain_work());
        TALYX_TRY(auto heavier,
                  read_storage(storage.blocks_with_more_work_than(tip_work.value_or(0))));
        std::vector<Hash256> candidates;
        candidates.reserve(heavier.size());
        for (const auto& [hash, work] : heavier) {
            candidates.push_back(hash);
        }
        return seek_best_chain(std::move(candidates));
    }();
    if (!sought) {
        TALYX_WARN("talyx_node::node", "best chain not sought at start")
            .field("error", sought.error().message());
    }
}

// Gathers the rules for a transaction offered to the pool; without a tip the height is 0, and
// devnet has its own coinbase maturity. Height and time are read once, at the call, so a context
// must be made anew after the tip moves.
consensus::validation::ValidationContext Node::submission_context(
    const consensus::validation::ChainView& chain) const {
    bool devnet = config_.network == primitives::NetworkKind::devnet;
    return consensus::validation::ValidationContext{
        config_.network,
        chain_state_.best_height().value_or(0),
        chain,
        config_.min_fee_rate,
        devnet ? consensus::policy::kDevnetCoinbaseMaturity : consensus::policy::kCoinbaseMaturity,
        runtime::unix_seconds()};
}

NodeResult<void> Node::save_mempool() const {
    // The name must match the one open() looks for, or the saved pool is not restored.
    if (auto saved = mempool_.save_to_file(config_.data_dir / "mempool.dat"); !saved) {
        return std::unexpected(saved.error());
    }
    return {};
}

TxAnomalyAudit Node::anomaly_stats() const {
    // The stats are copied out while the lock is held, so the caller gets one consistent set.
    std::lock_guard held(anomaly_->mutex);
    return anomaly_->detector.stats();
}

NodeResult<bool> Node::has_block(const Hash256& hash) const {
    auto stored = chain_state_.storage().has_block(hash);
    if (!stored) {
        return std::unexpected(StateError(stored.error()));
    }
    return *stored;
}

// NotFound becomes an empty optional and any other storage error is returned, so callers can tell
// an absent block from a failed read.
NodeResult<std::optional<primitives::Block>> Node::get_block(const Hash256& hash) const {
    auto block = chain_state_.storage().get_block(hash);
    if (!block) {
        if (block.error().is<storage_error::NotFound>()) {
            return std::optional<primitives::Block>{};
        }
        return std::unexpected(StateError(block.error()));
    }
    return std::optional<primitives::Block>(std::move(*block));
}

// Asks the height index first and, when it has no entry, walks back from the tip by parent hashes.
// With the tip at 10, height 7 takes three steps: 10 to 9, 9 to 8, 8 to 7.
NodeResult<std::optional<primitives::Block>> Node::get_block_by_height(std::uint32_t height) const {
    const Storage& storage = chain_state_.storage();
    auto indexed = storage.get_block_hash_at_height(height);
    if (!indexed) {
        return std::unexpected(StateError(indexed.error()));
    }
    if (*indexed) {
        return get_block(**indexed);
    }
    auto best_height = chain_state_.best_height();
    auto hash = chain_state_.best_block_hash();
    // Heights above the tip end here, which also keeps the subtraction below from wrapping.
    if (!best_height || *best_height < height || !hash) {
        return std::optional<primitives::Block>{};
    }
    for (std::uint32_t step = 0; step < *best_height - height; ++step) {
        auto header = storage.get_header(*hash);
        if (!header) {
            if (header.error().is<storage_error::NotFound>()) {
                return std::optional<primitives::Block>{};
            }
            return std::unexpected(StateError(header.error()));
        }
        hash = header->prev_block_hash;
        if (*hash == Hash256{}) {
            return std::optional<primitives::Block>{};
        }
    }
    return get_block(*hash);
}

// Newest first: with the tip at 10, an offset of 2 and a count of 3 give heights 8, 7 and 6. A gap
// in the index ends the list, so the blocks returned have consecutive heights.
NodeResult<std::vector<primitives::Block>> Node::get_recent_blocks(std::uint64_t count,
                                                                   std::uint64_t offset) const {
    std::vector<primitives::Block> blocks;
    const auto best = chain_state_.best_height();
    // Checked before the signed conversion below, so the starting height cannot be negative.
    if (!best || offset > *best) {
        return blocks;
    }
    // By height, so that the skipped blocks are never loaded.
    const Storage& storage = chain_state_.storage();
    for (std::int64_t height = std::int64_t{*best} - static_cast<std::int64_t>(offset);
         height >= 0 && blocks.size() < count; --height) {
        auto indexed = storage.get_block_hash_at_height(static_cast<std::uint32_t>(height));
        if (!indexed) {
            return std::unexpected(StateError(indexed.error()));
        }
        if (!*indexed) {
            break;
        }
        TALYX_TRY(auto block, get_block(**indexed));
        if (!block) {
            break;
        }
        blocks.push_back(std::move(*block));
    }
    return blocks;
}

NodeResult<std::uint64_t> Node::get_nonce(const Hash256& pubkey_hash) const {
    // An account without a stored nonce counts as 0.
    TALYX_TRY(auto nonce, chain_state_.storage().get_nonce(pubkey_hash));
    return nonce.value_or(0);
}

// Empty when there is no tip, and also when storage holds no work for the tip.
NodeResult<std::optional<consensus::ChainWork>> Node::tip_chain_work() const {
    auto tip = chain_state_.best_block_hash();
    if (!tip) {
        return std::optional<consensus::ChainWork>{};
    }
    auto work = chain_state_.storage().get_chain_work(*tip);
    if (!work) {
        return std::unexpected(StateError(work.error()));
    }
    return *work;
}

std::chrono::nanoseconds Node::uptime() const {
    // The monotonic clock keeps the result right when the wall clock is set.
    return runtime::monotonic_now() - started_at_;
}

std::optional<primitives::Transaction> Node::get_mempool_transaction(const Hash256& txid) const {
    auto entry = mempool_.entries().find(txid);
    if (entry == mempool_.entries().end()) {
        return std::nullopt;
    }
    // A copy, so the result stays valid after the entry leaves the pool.
    return entry->second.tx;
}

std::vector<std::pair<Hash256, primitives::Transaction>> Node::mempool_entries() const {
    return mempool_.collect_in_index_order();
}

std::vector<primitives::Transaction> Node::mempool_transactions() const {
    std::vector<primitives::Transaction> transactions;
    for (auto& [txid, tx] : mempool_.collect_in_index_order()) {
        transactions.push_back(std::move(tx));
    }
    return transactions;
}

std::vector<MempoolListing> Node::mempool_page(std::uint64_t offset, std::uint64_t limit) const {
    return mempool_.page_in_index_order(offset, limit);
}

std::vector<MempoolFeeEntry> Node::mempool_fee_entries() const {
    std::vector<MempoolFeeEntry> entries;
    entries.reserve(mempool_.entries().size());
    for (const auto& [txid, entry] : mempool_.entries()) {
        entries.push_back(MempoolFeeEntry{entry.size, entry.fee_rate, entry.fee});
    }
    return entries;
}

std::optional<FeeRateStats> Node::mempool_fee_rate_stats() const {
    return mempool_.fee_rate_stats();
}

// Raises p25, p50, p75 and p90 to the floor where they are lower: with a floor of 5, a p25 of 3
// gives 5 and a p50 of 8 stays 8. Without stats these four equal the floor; the fifth value is the
// pool's dynamic minimum, passed on unclamped.
FeeRateEstimates Node::estimate_fee_rates() const {
    std::uint64_t floor = consensus::policy::kMinFeeRate;
    FeeRateEstimates estimates{floor, floor, floor, floor, mempool_.dynamic_min_fee_rate()};
    if (auto stats = mempool_.fee_rate_stats()) {
        estimates.low = std::max(stats->p25, floor);
        estimates.medium = std::max(stats->p50, floor);
        estimates.high = std::max(stats->p75, floor);
        estimates.urgent = std::max(stats->p90, floor);
    }
    return estimates;
}

}  // namespace talyx::node
