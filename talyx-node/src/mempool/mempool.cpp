/*
 * Keeps the pool's transactions in entries_ by txid, next to views that must stay in step with it:
 * index_ by fee rate, by_age_ by time added, spent_outpoints_ from an outpoint to its spender, and
 * total_bytes_. insert fills them and remove_transaction undoes that work, so blocks and expiry
 * first gather txids and then remove through it. Listings and statistics read index_, while the
 * byte total sets the minimum fee rate.
 */
#include <algorithm>
#include <iterator>

#include <talyx/consensus/policy.hpp>
#include <talyx/node/mempool.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node {

namespace {

bool is_expired(runtime::MonotonicClock::time_point added,
                runtime::MonotonicClock::time_point now) {
    // An entry stamped after now counts as new.
    return added <= now && now - added >= consensus::policy::kPoolExpiry;
}

}  // namespace

Mempool::Mempool(std::uint64_t max_bytes, std::uint64_t max_count, MonotonicSource clock)
    : max_bytes_(max_bytes), max_count_(max_count), clock_(std::move(clock)) {}

std::size_t Mempool::OutpointHasher::operator()(const Outpoint& outpoint) const noexcept {
    // Outputs of one transaction land in different buckets through the odd multiplier.
    return Hash256Hasher{}(outpoint.tx_hash) + outpoint.index * std::size_t{0x9e3779b97f4a7c15};
}

std::optional<primitives::Transaction> Mempool::remove_transaction(const Hash256& txid) {
    // The extracted node keeps the entry alive while the views are cleared from its fields. txid
    // must not refer into those views, since it is still read after their keys are erased.
    auto node = entries_.extract(txid);
    if (node.empty()) {
        return std::nullopt;
    }
    MempoolEntry& entry = node.mapped();
    index_.erase({entry.fee_rate, txid});
    by_age_.erase({entry.added, txid});
    for (const auto& input : entry.tx.inputs) {
        auto spender = spent_outpoints_.find(outpoint_of(input));
        // insert overwrites an outpoint's spender, so the claim is released only while it still
        // names this transaction.
        if (spender != spent_outpoints_.end() && spender->second == txid) {
            spent_outpoints_.erase(spender);
        }
    }
    for (const auto& parent : entry.parents) {
        if (auto found = entries_.find(parent); found != entries_.end()) {
            found->second.children.erase(txid);
        }
    }
    for (const auto& child : entry.children) {
        if (auto found = entries_.find(child); found != entries_.end()) {
            found->second.parents.erase(txid);
        }
    }
    // The clamp stops the unsigned total from wrapping below zero.
    total_bytes_ -= std::min(entry.size, total_bytes_);
    // By now the entry is out of the map and the views, so the callback sees the pool without it.
    if (on_removal_) {
        on_removal_(txid);
    }
    return std::move(entry.tx);
}

std::size_t Mempool::remove_for_block(const primitives::Block& block) {
    std::vector<Hash256> txids;
    txids.reserve(block.transactions.size());
    for (const auto& tx : block.transactions) {
        txids.push_back(tx.txid());
    }
    return remove_for_block(block, txids);
}

// txids must run parallel to block.transactions. Pooled copies of the block's transactions leave,
// and so do pool transactions that spend an outpoint the block spends: if the block holds pooled A
// and a B that conflicts with pooled C, A and C leave and the result is 2.
std::size_t Mempool::remove_for_block(const primitives::Block& block,
                                      std::span<const Hash256> txids) {
    std::set<Hash256> leaving;
    for (std::size_t position = 0; position < block.transactions.size(); ++position) {
        const auto& tx = block.transactions[position];
        if (const Hash256& txid = txids[position]; entries_.contains(txid)) {
            leaving.insert(txid);
        }
        for (const auto& input : tx.inputs) {
            if (auto spender = spent_outpoints_.find(outpoint_of(input));
                spender != spent_outpoints_.end()) {
                leaving.insert(spender->second);
            }
        }
    }
    // Removal waits until the scan is over because it changes the maps the scan reads.
    for (const auto& txid : leaving) {
        remove_transaction(txid);
    }
    // Expired entries go too but are not part of the returned count.
    evict_expired();
    return leaving.size();
}

std::size_t Mempool::evict_expired() {
    return evict_expired_at(clock_());
}

// The front of by_age_ is the oldest entry, so if that one is still young the rest are as well.
bool Mempool::has_expired() const {
    return !by_age_.empty() && is_expired(by_age_.begin()->first, clock_());
}

std::size_t Mempool::evict_expired_at(TimePoint now) {
    // Txids are copied out first, since remove_transaction erases from by_age_ and would
    // invalidate the loop's iterator.
    std::vector<Hash256> expired;
    for (const auto& [added, txid] : by_age_) {
        if (!is_expired(added, now)) {
            break;
        }
        expired.push_back(txid);
    }
    for (const auto& txid : expired) {
        remove_transaction(txid);
    }
    if (!expired.empty()) {
        TALYX_INFO("talyx_node::mempool", "mempool TTL: evicted expired transactions")
            .field("evicted", expired.size());
    }
    return expired.size();
}

// Walks index_ backwards: highest fee rate first, and the larger txid first among equal rates.
std::vector<std::pair<Hash256, primitives::Transaction>> Mempool::collect_in_index_order() const {
    std::vector<std::pair<Hash256, primitives::Transaction>> out;
    out.reserve(index_.size());
    for (auto key = index_.rbegin(); key != index_.rend(); ++key) {
        out.emplace_back(key->second, entries_.at(key->second).tx);
    }
    return out;
}

std::vector<MempoolListing> Mempool::page_in_index_order(std::uint64_t offset,
                                                         std::uint64_t limit) const {
    std::vector<MempoolListing> page;
    // Stepping an iterator past rend would be undefined, so an offset beyond the end returns here.
    // With 4 entries, offset 2 and limit 5 give the third and fourth highest rates.
    if (offset >= index_.size()) {
        return page;
    }
    auto key = std::next(index_.rbegin(), static_cast<std::ptrdiff_t>(offset));
    page.reserve(std::min<std::uint64_t>(limit, index_.size() - offset));
    for (; key != index_.rend() && page.size() < limit; ++key) {
        const MempoolEntry& entry = entries_.at(key->second);
        page.push_back(MempoolListing{key->second, entry.tx, entry.size, entry.fee});
    }
    return page;
}

std::optional<FeeRateStats> Mempool::fee_rate_stats() const {
    if (index_.empty()) {
        return std::nullopt;
    }
    // The index already holds the rates in ascending order.
    std::vector<std::uint64_t> rates;
    rates.reserve(index_.size());
    for (const auto& key : index_) {
        rates.push_back(key.first);
    }
    std::size_t n = rates.size();
    // Nearest rank, as a zero-based position: for n = 20, p = 10 gives 199 / 100 = 1, the second
    // lowest rate, and p = 90 gives 1799 / 100 = 17. n is at least 1 here, so the subtraction
    // cannot wrap.
    auto percentile = [&](std::size_t p) { return rates[std::min(n - 1, (n * p - 1) / 100)]; };
    return FeeRateStats{rates.front(),  percentile(10), percentile(25), percentile(50),
                        percentile(75), percentile(90), rates.back(),   n};
}

std::uint64_t Mempool::dynamic_min_fee_rate() const {
    double ratio =
        max_bytes_ == 0 ? 0.0 : static_cast<double>(total_bytes_) / static_cast<double>(max_bytes_);
    // Tiers follow the share of bytes used, not the transaction count: 80 of 100 bytes is 0.8 and
    // gives 4. A zero max_bytes_ counts as an empty pool.
    std::uint64_t multiplier = ratio >= 0.9 ? 8 : ratio >= 0.75 ? 4 : ratio >= 0.5 ? 2 : 1;
    // The minimum fee rate × 8 cannot overflow, so the product needs no saturation.
    return consensus::policy::kMinFeeRate * multiplier;
}

// Makes no checks of its own. txid must be new: emplace would keep the old entry although
// total_bytes_ had already grown.
void Mempool::insert(const Hash256& txid, primitives::Transaction tx, std::uint64_t fee,
                     std::uint64_t size, std::uint64_t fee_rate, TimePoint now) {
    MempoolEntry entry{std::move(tx), now, {}, {}, fee, size, fee_rate};
    for (const auto& input : entry.tx.inputs) {
        // Links form only to parents already held, and are written on both sides so that removal
        // can undo them from either end.
        if (auto parent = entries_.find(input.prev_tx_hash); parent != entries_.end()) {
            entry.parents.insert(input.prev_tx_hash);
            parent->second.children.insert(txid);
        }
        spent_outpoints_[outpoint_of(input)] = txid;
    }
    index_.emplace(fee_rate, txid);
    by_age_.emplace(now, txid);
    total_bytes_ += size;
    entries_.emplace(txid, std::move(entry));
}

}  // namespace talyx::node
