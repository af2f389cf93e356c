/*
 * Keeps a bounded set of headers in a map, with a ring of hashes that decides which one leaves
 * next; both change together under one lock.
 */
#include "storage/header_cache.hpp"

#include <cassert>

namespace talyx::node {

HeaderCache::HeaderCache(std::size_t capacity) : capacity_(capacity) {
    assert(capacity > 0);
    // One slot more than the capacity, because insert adds the new header before it erases the
    // oldest.
    headers_.reserve(capacity + 1);
    order_.reserve(capacity);
}

std::optional<primitives::BlockHeader> HeaderCache::find(const primitives::Hash256& hash) const {
    std::lock_guard held(mutex_);
    auto found = headers_.find(hash);
    if (found == headers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

primitives::Hash256 HeaderCache::find_ancestors(const primitives::Hash256& hash, std::size_t max,
                                                std::vector<primitives::BlockHeader>& out) const {
    std::lock_guard held(mutex_);
    primitives::Hash256 next = hash;
    while (out.size() < max) {
        auto found = headers_.find(next);
        if (found == headers_.end()) {
            break;
        }
        out.push_back(found->second);
        next = found->second.prev_block_hash;
    }
    return next;
}

void HeaderCache::insert(const primitives::Hash256& hash, const primitives::BlockHeader& header) {
    std::lock_guard held(mutex_);
    // A hash already cached keeps its place in the ring, so each hash stands there once.
    if (!headers_.try_emplace(hash, header).second) {
        return;
    }
    if (order_.size() < capacity_) {
        order_.push_back(hash);
        return;
    }
    // With capacity 3 and a, b, c cached, inserting d erases a, puts d in slot 0 and moves
    // `oldest_` to 1, where b is next.
    headers_.erase(order_[oldest_]);
    order_[oldest_] = hash;
    oldest_ = (oldest_ + 1) % capacity_;
}

}  // namespace talyx::node
