#pragma once

// The chain engine the rest of the program shares: it owns the chain database and state, the
// transaction pool, the orphan pool, the per-height fork counters and the anomaly detector, and
// it accepts blocks (choosing between branches by chain work and reorganising), admits
// transactions and builds block templates. Its users hold one reader-writer lock around it, the
// write side for the operations that change it; only the anomaly detector has a lock of its own.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <talyx/consensus/block_signatures.hpp>
#include <talyx/consensus/validation.hpp>
#include <talyx/node/hash256_hasher.hpp>
#include <talyx/node/mempool.hpp>
#include <talyx/node/node_config.hpp>
#include <talyx/node/node_error.hpp>
#include <talyx/node/node_events.hpp>
#include <talyx/node/orphan_pool.hpp>
#include <talyx/node/state.hpp>
#include <talyx/node/tx_anomaly.hpp>
#include <talyx/node/verification_pool.hpp>
#include <talyx/node/verified_transactions.hpp>

namespace talyx::node {

template <typename T>
using NodeResult = std::expected<T, NodeError>;

struct FeeRateEstimates {
    static constexpr std::string_view debug_name = "FeeRateEstimates";
    std::uint64_t low = 0;
    std::uint64_t medium = 0;
    std::uint64_t high = 0;
    std::uint64_t urgent = 0;
    std::uint64_t dynamic_min = 0;

    auto debug_fields() const {
        using runtime::debug::field;
        return std::tuple{field("low", low), field("medium", medium), field("high", high),
                          field("urgent", urgent), field("dynamic_min", dynamic_min)};
    }
    bool operator==(const FeeRateEstimates&) const = default;
};

struct MempoolFeeEntry {
    static constexpr std::string_view debug_name = "MempoolFeeEntry";
    std::uint64_t size = 0;
    std::uint64_t fee_rate = 0;
    std::uint64_t fee = 0;

    auto debug_fields() const {
        using runtime::debug::field;
        return std::tuple{field("size", size), field("fee_rate", fee_rate), field("fee", fee)};
    }
    bool operator==(const MempoolFeeEntry&) const = default;
};

// A transaction whose chain-independent checks (structure, signatures, range proofs) have run,
// so that only the checks against the chain remain for the write lock.
struct CheckedTransaction {
    primitives::Transaction tx;
    Hash256 txid;
    consensus::validation::StatelessResult stateless;
    // Its key among the verified transactions.
    Hash256 record_key;
};

class Node {
  public:
    static constexpr std::uint64_t kMaxForksPerHeight = 8;
    static constexpr std::uint32_t kForkMapWindow = 200;
    static constexpr std::uint32_t kMaxReorgDepth = 200;
    // The record encoding of a whole template must fit one peer frame.
    static constexpr std::uint64_t kMaxTemplateRecordBytes = 2'000'000;
    // A switch of branch is written as one batch up to this size, which holds a switch of 200
    // blocks of 300 kB; a larger one is written in steps of about this size, and one cut short
    // between two steps is completed by the next retry or start.
    static constexpr std::size_t kMaxSwitchBatchBytes = 64u << 20;

    static NodeResult<Node> open(NodeConfig config);

    // Set-up, before the node is shared or under its write lock; a second hook replaces the
    // first.
    void set_event_hook(std::shared_ptr<const NodeEventHook> hook);

    // Blocks (write lock). A block refused for a failure of the node's own (is_local_failure)
    // is not taken for invalid: the first such block is held and tried again by
    // retry_local_failures, and a branch whose switch failed so stays the one to switch to.
    NodeResult<void> process_block(primitives::Block block, std::optional<std::string> peer);
    NodeResult<void> process_local_block(primitives::Block block);

    // Whether a failure of the node's own waits to be tried again (read lock).
    bool retry_pending() const { return retry_pending_; }
    // Tries again what a failure of the node's own left (write lock): the held block, the switch
    // to the heaviest branch, and the orphans whose parent is stored. A failure of the same kind
    // leaves it pending.
    NodeResult<void> retry_local_failures();
    // Switches to the heaviest of these stored blocks when it has more work than the tip (the
    // smaller hash on a tie), passing over those that fail to connect as invalid (write lock).
    NodeResult<void> seek_best_chain(std::vector<Hash256> candidates);

    // Transactions, in three steps, so that the cheap checks refuse what they can before any
    // signature is verified, and no lock is held while signatures are:
    // - precheck_transaction (read lock): the pool's size limit, already pooled, the record's
    //   structure, lock time, nonce, spent outputs and fee, then the pool's own policy;
    // - check_transaction (no node): signatures and range proofs;
    // - admit_transaction (write lock): the chain checks again, as the chain may have moved
    //   meanwhile, then the admission.
    // submit_transaction runs the three in turn; every caller goes through the same steps.
    NodeResult<void> precheck_transaction(const primitives::Transaction& tx) const;
    static CheckedTransaction check_transaction(primitives::NetworkKind network,
                                                primitives::Transaction tx);
    NodeResult<Hash256> admit_transaction(CheckedTransaction checked);
    NodeResult<Hash256> submit_transaction(primitives::Transaction tx);

    // Read access suffices.
    NodeResult<primitives::Block> build_block_template(const Hash256& pubkey_hash) const;
    NodeResult<void> save_mempool() const;

    // Read lock: the detector's own lock covers the pruning of its windows, so that polling the
    // audit never holds up block and transaction acceptance.
    TxAnomalyAudit anomaly_stats() const;

    // Queries (read lock).
    NodeResult<bool> has_block(const Hash256& hash) const;
    bool is_orphan(const Hash256& hash) const { return orphan_pool_.contains(hash); }
    // The pooled orphans whose target is no easier than the one the tip requires next: those
    // that could belong to the real chain. Orphans any cheaper were cheap to make up.
    NodeResult<std::size_t> contending_orphan_count() const;
    NodeResult<std::optional<primitives::Block>> get_block(const Hash256& hash) const;
    NodeResult<std::optional<primitives::Block>> get_block_by_height(std::uint32_t height) const;
    // At most `count` blocks of the active chain, newest first, from `offset` blocks below the
    // tip down; read through the height index. Stops early at a gap in the index or the store.
    NodeResult<std::vector<primitives::Block>> get_recent_blocks(std::uint64_t count,
                                                                 std::uint64_t offset = 0) const;
    // The headers of the active chain that follow `from` when it lies on that chain, else those
    // from the genesis block on; at most `max`. Read through the height index: no block is
    // loaded beyond the one that tells the height of `from`.
    NodeResult<std::vector<primitives::BlockHeader>> active_headers_after(const Hash256& from,
                                                                          std::size_t max) const;
    NodeResult<std::uint64_t> get_nonce(const Hash256& pubkey_hash) const;
    NodeResult<std::optional<consensus::ChainWork>> tip_chain_work() const;
    std::chrono::nanoseconds uptime() const;
    std::optional<primitives::Transaction> get_mempool_transaction(const Hash256& txid) const;
    std::vector<std::pair<Hash256, primitives::Transaction>> mempool_entries() const;
    std::vector<primitives::Transaction> mempool_transactions() const;
    // One page of mempool_entries' order, with each entry's kept size and fee.
    std::vector<MempoolListing> mempool_page(std::uint64_t offset, std::uint64_t limit) const;
    std::vector<MempoolFeeEntry> mempool_fee_entries() const;
    std::optional<FeeRateStats> mempool_fee_rate_stats() const;
    FeeRateEstimates estimate_fee_rates() const;

    const NodeConfig& config() const { return config_; }
    const ChainState& chain_state() const { return chain_state_; }
    const Mempool& mempool() const { return mempool_; }
    Mempool& mempool() { return mempool_; }
    const OrphanPool& orphan_pool() const { return orphan_pool_; }
    const std::map<std::uint32_t, std::uint64_t>& fork_counts() const { return fork_counts_; }
    std::uint64_t reorg_count() const { return reorg_count_; }
    const VerifiedTransactions& verified_transactions() const { return *verified_; }
    // Transactions whose signatures block acceptance verified itself rather than found verified.
    std::uint64_t block_signature_checks() const { return block_signature_checks_; }

  private:
    Node(NodeConfig config, ChainState chain_state, Mempool mempool);

    // At start: the height index cut back to the tip, and a heavier stored branch switched to.
    void resume_best_chain();

    // Block acceptance.
    // process_block but for the holding: moves out of the block only to pool it.
    NodeResult<void> accept_block(primitives::Block& block, std::optional<std::string> peer);
    // Keeps the first block refused for a local failure since the last retry.
    void hold_for_retry(primitives::Block block);
    // The pooled orphans whose parent is stored, run through acceptance.
    NodeResult<void> process_linked_orphans();
    NodeResult<void> pool_orphan(primitives::Block block, const Hash256& hash,
                                 std::optional<std::string> peer);
    NodeResult<void> accept_side_block(const primitives::Block& block, const Hash256& hash);
    NodeResult<void> check_fork_depth(const Hash256& parent, std::uint32_t parent_height) const;
    NodeResult<void> choose_fork(const Hash256& hash, std::uint32_t height,
                                 consensus::ChainWork work);
    NodeResult<void> connect_block(const primitives::Block& block);
    NodeResult<void> connect_block(const primitives::Block& block,
                                   std::vector<primitives::Hash256> txids,
                                   const consensus::BlockSignatures& signatures);
    // The verdicts of the block's signatures, being found on the verification pool from now on;
    // the pooled transactions among them are not verified again. Abandon them before the block
    // goes.
    std::shared_ptr<consensus::BlockSignatures> start_signatures(const primitives::Block& block);
    void prune_fork_counts(std::uint32_t height);
    NodeResult<void> process_orphans(const Hash256& parent);
    NodeResult<std::uint32_t> block_height(const Hash256& hash) const;
    // The stored chain work of a block, 0 when none is stored.
    NodeResult<consensus::ChainWork> stored_work(const Hash256& hash) const;
    // Whether a stored copy under this hash once failed to connect, and the incoming one is
    // another record that deserves its own try.
    NodeResult<bool> replaces_failed_copy(const primitives::Block& block, const Hash256& hash);

    // Reorganisation. Branches are lists of block hashes: the blocks stay stored, so they are
    // loaded one at a time rather than held.
    NodeResult<void> reorganize(const Hash256& new_tip);
    // From tip down to (not including) fork, at most limit hashes.
    NodeResult<std::vector<Hash256>> branch_to(const Hash256& tip, const Hash256& fork,
                                               std::size_t limit) const;
    // Disconnects the tip count times; the hashes disconnected, newest first, go to done.
    NodeResult<void> disconnect_tips(std::size_t count, std::vector<Hash256>& done);
    // Connects the branch, oldest first; the hashes connected go to done. A block that fails as
    // invalid is remembered as failed.
    NodeResult<void> connect_branch(const std::vector<Hash256>& branch, std::vector<Hash256>& done);
    // Offers the transactions of these blocks, coinbases excepted, to the pool again.
    void readmit_transactions(const std::vector<Hash256>& blocks);
    NodeResult<primitives::Block> load_block(const Hash256& hash) const;

    // Tell the event hook, when there is one.
    void announce_block(const primitives::Block& block) const;
    void announce_pooled(const Hash256& txid) const;

    // The compact target the next block on the tip must carry.
    NodeResult<std::uint32_t> next_bits_on_tip() const;

    consensus::validation::ValidationContext submission_context(
        const consensus::validation::ChainView& chain) const;

    // Held by pointer so that the node stays movable.
    struct LockedAnomalyDetector {
        std::mutex mutex;
        TxAnomalyDetector detector;
    };

    NodeConfig config_;
    std::unique_ptr<LockedAnomalyDetector> anomaly_;
    std::unique_ptr<VerificationPool> verifier_;
    // Told by the pool of every transaction that leaves it.
    std::unique_ptr<VerifiedTransactions> verified_;
    std::uint64_t block_signature_checks_ = 0;
    ChainState chain_state_;
    runtime::MonotonicClock::time_point started_at_;
    Mempool mempool_;
    OrphanPool orphan_pool_;
    std::map<std::uint32_t, std::uint64_t> fork_counts_;
    std::uint64_t reorg_count_ = 0;
    // Blocks that failed to connect, by header hash, with the hash of the failing record's
    // encoding: header hashes do not cover signatures, so a forged copy must not condemn the
    // genuine block. Fork choice skips every branch through one of them.
    std::unordered_map<Hash256, Hash256, Hash256Hasher> failed_blocks_;
    // Left by failures of the node's own, for retry_local_failures.
    bool retry_pending_ = false;
    std::optional<primitives::Block> held_block_;
    std::optional<Hash256> switch_candidate_;
    std::shared_ptr<const NodeEventHook> event_hook_;
};

}  // namespace talyx::node
