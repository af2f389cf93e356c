#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <talyx/node/hash256_hasher.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/primitives/hash256.hpp>

namespace talyx::node {

// The block headers read last, by hash. A stored header never changes, so an entry is never
// stale. Accepting a block reads the headers of its sixty predecessors for the retarget, all but
// one of them read for the block before. Bounded: the oldest entry leaves first. Safe for the
// node's concurrent readers.
class HeaderCache {
  public:
    // `capacity` is at least 1.
    explicit HeaderCache(std::size_t capacity);

    std::optional<primitives::BlockHeader> find(const primitives::Hash256& hash) const;
    // Appends the header of `hash` and then those of its parents to `out`, for as long as they
    // are cached and until `out` holds `max`; returns the hash of the first one not found. One
    // hold of the lock for the whole run: the headers a peer asks for come a batch at a time, and
    // a lock per header would have the node's threads queue on it.
    primitives::Hash256 find_ancestors(const primitives::Hash256& hash, std::size_t max,
                                       std::vector<primitives::BlockHeader>& out) const;
    void insert(const primitives::Hash256& hash, const primitives::BlockHeader& header);

  private:
    mutable std::mutex mutex_;
    std::unordered_map<primitives::Hash256, primitives::BlockHeader, Hash256Hasher> headers_;
    // The cached hashes in insertion order, a ring once full; `oldest_` is where the next goes.
    std::vector<primitives::Hash256> order_;
    std::size_t oldest_ = 0;
    std::size_t capacity_;
};

}  // namespace talyx::node
