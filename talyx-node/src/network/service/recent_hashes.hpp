#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <talyx/node/hash256_hasher.hpp>
#include <talyx/primitives/hash256.hpp>

namespace talyx::node::network {

// A set of hashes that forgets its oldest members beyond a capacity, so that what peers make us
// remember stays bounded. Forgetting costs only a repeated check.
class RecentHashes {
  public:
    explicit RecentHashes(std::size_t capacity) : capacity_(capacity) {}

    bool contains(const primitives::Hash256& hash) const { return members_.contains(hash); }
    std::size_t size() const { return members_.size(); }

    void insert(const primitives::Hash256& hash) {
        if (!members_.insert(hash).second) {
            return;
        }
        order_.push_back(hash);
        if (order_.size() > capacity_) {
            members_.erase(order_.front());
            order_.pop_front();
        }
    }

  private:
    std::size_t capacity_;
    std::deque<primitives::Hash256> order_;
    std::unordered_set<primitives::Hash256, Hash256Hasher> members_;
};

// Values by hash, forgetting the oldest once they take more than a budget of bytes: what a peer
// can make us keep is bounded in memory, whatever the values hold. Value::footprint() counts the
// bytes a value owns besides itself.
template <typename Value>
class RecentMap {
  public:
    // What one entry costs besides its value's footprint: the table's node and the order's slot.
    static constexpr std::size_t kEntryBytes = sizeof(std::pair<const primitives::Hash256, Value>) +
                                               2 * sizeof(void*) + sizeof(primitives::Hash256);

    explicit RecentMap(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    const Value* find(const primitives::Hash256& hash) const {
        auto found = values_.find(hash);
        return found == values_.end() ? nullptr : &found->second;
    }
    std::size_t size() const { return values_.size(); }
    std::size_t bytes() const { return bytes_; }

    void insert_or_assign(const primitives::Hash256& hash, Value value) {
        const std::size_t cost = kEntryBytes + value.footprint();
        if (cost > max_bytes_) {
            return;
        }
        auto [entry, inserted] = values_.try_emplace(hash, std::move(value));
        if (inserted) {
            order_.push_back(hash);
        } else {
            bytes_ -= kEntryBytes + entry->second.footprint();
            entry->second = std::move(value);
        }
        bytes_ += cost;
        while (bytes_ > max_bytes_ && !order_.empty()) {
            auto oldest = values_.find(order_.front());
            bytes_ -= kEntryBytes + oldest->second.footprint();
            values_.erase(oldest);
            order_.pop_front();
        }
    }

  private:
    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::deque<primitives::Hash256> order_;
    std::unordered_map<primitives::Hash256, Value, Hash256Hasher> values_;
};

}  // namespace talyx::node::network
