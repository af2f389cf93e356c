#pragma once

// The transaction pool: transactions accepted but not yet confirmed, ordered by fee rate for
// mining and listing. It applies its own admission policy (size, dust, a fee-rate floor that
// rises as the pool fills, replace-by-fee, an ancestor limit, eviction of the cheapest entries
// when full, expiry after 72 hours) and keeps a snapshot in "mempool.dat" between runs. It does
// not check transactions against the chain: the node validates them and supplies their fee. It
// takes no lock: the node serialises every call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <talyx/consensus/validation_error.hpp>
#include <talyx/node/hash256_hasher.hpp>
#include <talyx/node/mempool_error.hpp>
#include <talyx/node/monotonic_source.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/primitives/transaction.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node {

using primitives::Hash256;

struct MempoolEntry {
    primitives::Transaction tx;
    runtime::MonotonicClock::time_point added;
    // Pool transactions whose outputs it spends, as of its admission.
    std::set<Hash256> parents;
    // Pool transactions that spend its outputs.
    std::set<Hash256> children;
    std::uint64_t fee = 0;
    // Bytes of the canonical encoding, on which fee rates are computed.
    std::uint64_t size = 0;
    // ceil(fee / size) base units per byte.
    std::uint64_t fee_rate = 0;
};

struct FeeRateStats {
    static constexpr std::string_view debug_name = "FeeRateStats";

    std::uint64_t min = 0;
    std::uint64_t p10 = 0;
    std::uint64_t p25 = 0;
    std::uint64_t p50 = 0;
    std::uint64_t p75 = 0;
    std::uint64_t p90 = 0;
    std::uint64_t max = 0;
    std::uint64_t count = 0;

    auto debug_fields() const {
        using runtime::debug::field;
        return std::tuple{field("min", min), field("p10", p10),    field("p25", p25),
                          field("p50", p50), field("p75", p75),    field("p90", p90),
                          field("max", max), field("count", count)};
    }
    bool operator==(const FeeRateStats&) const = default;
};

// One entry of a listed page: the transaction with the size and fee the pool keeps for it.
struct MempoolListing {
    Hash256 txid;
    primitives::Transaction tx;
    std::uint64_t size = 0;
    std::uint64_t fee = 0;
    bool operator==(const MempoolListing&) const = default;
};

template <typename T>
using MempoolResult = std::expected<T, MempoolError>;

// Supplied by the node when a snapshot is restored: the fee of the transaction as validated
// against the current chain, or the reason it no longer passes.
using SnapshotValidator = std::function<std::expected<std::uint64_t, consensus::ValidationError>(
    const primitives::Transaction&)>;

// Told of every transaction that leaves the pool: mined, replaced, evicted, expired or taken out.
using RemovalObserver = std::function<void(const Hash256& txid)>;

class Mempool {
  public:
    using EntryMap = std::unordered_map<Hash256, MempoolEntry, Hash256Hasher>;

    Mempool(std::uint64_t max_bytes, std::uint64_t max_count,
            MonotonicSource clock = runtime::monotonic_now);

    // Admits the transaction with the fee the node computed for it. A refusal changes nothing
    // but the expiry sweep that precedes every admission: replaced and evicted entries leave
    // only once the newcomer is certain to enter.
    MempoolResult<void> add_transaction(primitives::Transaction tx, std::uint64_t fee);

    // The size limit alone, which no entry changes: checked before anything costlier is done
    // for a transaction.
    static MempoolResult<void> check_size(std::uint64_t size);
    // Whether add_transaction would admit the transaction with this fee, changing nothing. Run
    // while has_expired() is false, it gives the answer add_transaction would give.
    MempoolResult<void> check_admission(const primitives::Transaction& tx, std::uint64_t fee) const;
    // Whether entries past their expiry wait for the sweep that precedes every admission.
    bool has_expired() const;

    // Replaces the observer; an empty one tells no one.
    void set_removal_observer(RemovalObserver observer) { on_removal_ = std::move(observer); }

    // Takes the entry out and returns its transaction; its descendants stay in the pool.
    std::optional<primitives::Transaction> remove_transaction(const Hash256& txid);

    // For a block just connected: removes the block's own transactions and every entry that
    // spends an outpoint one of them spent, then sweeps expiry. Returns how many entries the
    // block removed (expired ones not counted).
    std::size_t remove_for_block(const primitives::Block& block);
    // The same with the txids of the block's transactions, in order, which the caller has.
    std::size_t remove_for_block(const primitives::Block& block, std::span<const Hash256> txids);

    // Removes every entry at least policy::kPoolExpiry old; returns how many.
    std::size_t evict_expired();

    // Every entry, highest (fee rate, txid) first: the order of block templates and listings.
    std::vector<std::pair<Hash256, primitives::Transaction>> collect_in_index_order() const;
    // The same order with the first `offset` entries skipped and at most `limit` taken; only the
    // page is copied.
    std::vector<MempoolListing> page_in_index_order(std::uint64_t offset,
                                                    std::uint64_t limit) const;

    // None for an empty pool.
    std::optional<FeeRateStats> fee_rate_stats() const;

    // The fee-rate floor admission applies now: policy::kMinFeeRate times 1, 2, 4 or 8 as the
    // pool's bytes reach half, three quarters and nine tenths of its limit.
    std::uint64_t dynamic_min_fee_rate() const;

    // Writes the entries younger than policy::kPoolExpiry to a fresh temporary file beside path
    // (created exclusively, never through a link), flushes it to disk and renames it over path,
    // so a crash leaves the old snapshot or the new one.
    MempoolResult<void> save_to_file(const std::filesystem::path& path) const;

    // Reads a snapshot and offers each stored transaction, with the fee the validator computes
    // now, to add_transaction; stored fees are not trusted. Transactions the validator or
    // admission refuses are dropped. Returns how many were admitted. An unreadable or corrupt
    // file admits nothing, and so does anything but a regular file (a link, a FIFO, a device) or
    // a file larger than a snapshot of this pool's limits can be.
    MempoolResult<std::size_t> load_from_file(const std::filesystem::path& path,
                                              const SnapshotValidator& validate);

    const EntryMap& entries() const { return entries_; }
    bool contains(const Hash256& txid) const { return entries_.contains(txid); }
    std::uint64_t total_bytes() const { return total_bytes_; }

  private:
    using TimePoint = runtime::MonotonicClock::time_point;

    struct Outpoint {
        Hash256 tx_hash;
        std::uint32_t index = 0;
        bool operator==(const Outpoint&) const = default;
    };
    struct OutpointHasher {
        std::size_t operator()(const Outpoint& outpoint) const noexcept;
    };

    static Outpoint outpoint_of(const primitives::TxInput& input) {
        return Outpoint{input.prev_tx_hash, input.prev_output_index};
    }

    std::size_t evict_expired_at(TimePoint now);

    // What admission will do, decided without changing the pool.
    struct Admission {
        Hash256 txid;
        std::uint64_t size = 0;
        std::uint64_t fee_rate = 0;
        std::set<Hash256> replaced;
        std::vector<Hash256> evicted;
    };
    MempoolResult<Admission> plan_admission(const primitives::Transaction& tx,
                                            std::uint64_t fee) const;

    // The admission checks that look at other entries; none changes the pool.
    MempoolResult<std::set<Hash256>> find_replaced(const primitives::Transaction& tx,
                                                   std::uint64_t fee_rate) const;
    std::size_t count_ancestors(const primitives::Transaction& tx,
                                const std::set<Hash256>& replaced) const;
    MempoolResult<std::vector<Hash256>> find_evicted(std::uint64_t size, std::uint64_t fee_rate,
                                                     const std::set<Hash256>& replaced) const;

    void insert(const Hash256& txid, primitives::Transaction tx, std::uint64_t fee,
                std::uint64_t size, std::uint64_t fee_rate, TimePoint now);

    EntryMap entries_;
    std::unordered_map<Outpoint, Hash256, OutpointHasher> spent_outpoints_;
    // (fee rate, txid), cheapest first.
    std::set<std::pair<std::uint64_t, Hash256>> index_;
    // (admission time, txid), oldest first, so the expiry sweep stops at the first young entry.
    std::set<std::pair<TimePoint, Hash256>> by_age_;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t max_bytes_;
    std::uint64_t max_count_;
    MonotonicSource clock_;
    RemovalObserver on_removal_;
};

}  // namespace talyx::node
