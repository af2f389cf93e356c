#pragma once

// The transactions whose signatures are known to hold: pooled transactions passed their checks
// that need no chain, so a block that carries the same bytes need not verify them again. An
// entry is keyed by a salted hash of the whole record with the network, so a changed byte
// anywhere misses; the entries are split over shards with a lock each, so that the threads
// checking a block do not queue on one lock. Each shard keeps its newest entries. A pooled
// transaction's entry is also found by its txid, so that it leaves with the transaction without
// its record being hashed again.

#include <array>
#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

#include <talyx/node/hash256_hasher.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/network.hpp>
#include <talyx/primitives/transaction.hpp>

namespace talyx::node {

class VerifiedTransactions {
  public:
    static constexpr std::size_t kMaxEntries = 200'000;
    static constexpr std::size_t kMaxBytes = 32u << 20;
    // What an entry costs: its key in the age list and the table, with their nodes and buckets.
    static constexpr std::size_t kEntryBytes = 160;
    static constexpr std::size_t kShards = 32;

    // At most max_entries, and no more than max_bytes at kEntryBytes each.
    explicit VerifiedTransactions(std::size_t max_entries = kMaxEntries,
                                  std::size_t max_bytes = kMaxBytes);

    // The key of a transaction's record on a network, salted with a value drawn once per
    // process so that outsiders cannot aim at it.
    static primitives::Hash256 key(primitives::NetworkKind network,
                                   const primitives::Transaction& tx);

    // Adds the key as the newest entry of its shard, dropping the oldest beyond the bound.
    void insert(const primitives::Hash256& key);
    bool contains(const primitives::Hash256& key) const;
    void erase(const primitives::Hash256& key);

    // insert(key) for a transaction entering the pool, remembered under its txid.
    void insert_pooled(const primitives::Hash256& txid, const primitives::Hash256& key);
    // For a transaction leaving the pool: its entry goes, if still held.
    void erase_pooled(const primitives::Hash256& txid);

    std::size_t size() const;
    // The most entries held at once.
    std::size_t capacity() const { return per_shard_ * kShards; }

  private:
    struct Shard {
        mutable std::mutex mutex;
        // Oldest first.
        std::list<primitives::Hash256> order;
        std::unordered_map<primitives::Hash256, std::list<primitives::Hash256>::iterator,
                           Hash256Hasher>
            entries;
    };

    Shard& shard_of(const primitives::Hash256& key);
    const Shard& shard_of(const primitives::Hash256& key) const;

    std::size_t per_shard_;
    std::array<Shard, kShards> shards_;
    // The keys of the pooled transactions by txid; as many as the pool holds.
    std::mutex pooled_mutex_;
    std::unordered_map<primitives::Hash256, primitives::Hash256, Hash256Hasher> pooled_;
};

}  // namespace talyx::node
