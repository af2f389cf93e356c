/*
 * Keeps a bounded, sharded set of salted transaction keys that callers can insert, look up and
 * erase. A key's first byte picks its shard, where a map and a recency list change together under
 * that shard's mutex. A separate map, with its own mutex, links a txid to its key so the entry can
 * be dropped by txid alone.
 */
#include <algorithm>

#include <talyx/node/verified_transactions.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/random.hpp>

namespace talyx::node {

namespace {

const std::array<std::uint8_t, 32>& process_salt() {
    static const std::array<std::uint8_t, 32> salt = [] {
        std::array<std::uint8_t, 32> drawn{};
        runtime::fill_random(drawn);
        return drawn;
    }();
    return salt;
}

}  // namespace

// Both divisions round down, so the shards together stay within the tighter limit, unless it is
// below kShards: each shard still holds one entry.
VerifiedTransactions::VerifiedTransactions(std::size_t max_entries, std::size_t max_bytes)
    : per_shard_(
          std::max<std::size_t>(1, std::min(max_entries, max_bytes / kEntryBytes) / kShards)) {}

primitives::Hash256 VerifiedTransactions::key(primitives::NetworkKind network,
                                              const primitives::Transaction& tx) {
    primitives::sha256::Hasher hasher;
    // The salt is drawn once per process, so keys from one run do not match another's.
    hasher.update(process_salt());
    const std::array<std::uint8_t, 1> domain{static_cast<std::uint8_t>(network)};
    hasher.update(domain);
    hasher.update(primitives::encoding::encode_transaction(tx));
    return primitives::Hash256{hasher.finish()};
}

VerifiedTransactions::Shard& VerifiedTransactions::shard_of(const primitives::Hash256& key) {
    // The key is a salted hash already: its first byte spreads evenly.
    return shards_[key.bytes[0] % kShards];
}

const VerifiedTransactions::Shard& VerifiedTransactions::shard_of(
    const primitives::Hash256& key) const {
    return shards_[key.bytes[0] % kShards];
}

void VerifiedTransactions::insert(const primitives::Hash256& key) {
    Shard& shard = shard_of(key);
    std::lock_guard held(shard.mutex);
    if (auto found = shard.entries.find(key); found != shard.entries.end()) {
        // A repeat only moves to the back, and its stored iterator stays valid. With per_shard_ 2
        // and order A, B, inserting A gives B, A; inserting C then evicts B.
        shard.order.splice(shard.order.end(), shard.order, found->second);
        return;
    }
    shard.order.push_back(key);
    shard.entries.emplace(key, std::prev(shard.order.end()));
    while (shard.order.size() > per_shard_) {
        shard.entries.erase(shard.order.front());
        shard.order.pop_front();
    }
}

// A lookup does not refresh the key's place in the eviction order.
bool VerifiedTransactions::contains(const primitives::Hash256& key) const {
    const Shard& shard = shard_of(key);
    std::lock_guard held(shard.mutex);
    return shard.entries.contains(key);
}

void VerifiedTransactions::erase(const primitives::Hash256& key) {
    Shard& shard = shard_of(key);
    std::lock_guard held(shard.mutex);
    if (auto found = shard.entries.find(key); found != shard.entries.end()) {
        shard.order.erase(found->second);
        shard.entries.erase(found);
    }
}

void VerifiedTransactions::insert_pooled(const primitives::Hash256& txid,
                                         const primitives::Hash256& key) {
    {
        std::lock_guard held(pooled_mutex_);
        pooled_.insert_or_assign(txid, key);
    }
    insert(key);
}

void VerifiedTransactions::erase_pooled(const primitives::Hash256& txid) {
    // Extracting the node releases the pool lock before erase takes a shard lock, so the two are
    // not nested.
    auto left = [&] {
        std::lock_guard held(pooled_mutex_);
        return pooled_.extract(txid);
    }();
    if (!left.empty()) {
        erase(left.mapped());
    }
}

std::size_t VerifiedTransactions::size() const {
    std::size_t total = 0;
    for (const Shard& shard : shards_) {
        // Shards are locked one at a time, so under concurrent changes the sum may match no single
        // moment.
        std::lock_guard held(shard.mutex);
        total += shard.order.size();
    }
    return total;
}

}  // namespace talyx::node
