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

// Values by hash, forgetting the oldest beyond a capacity.
template <typename Value>
class RecentMap {
  public:
    explicit RecentMap(std::size_t capacity) : capacity_(capacity) {}

    const Value* find(const primitives::Hash256& hash) const {
        auto found = values_.find(hash);
        return found == values_.end() ? nullptr : &found->second;
    }

    void insert_or_assign(const primitives::Hash256& hash, Value value) {
        if (values_.insert_or_assign(hash, std::move(value)).second) {
            order_.push_back(hash);
            if (order_.size() > capacity_) {
                values_.erase(order_.front());
                order_.pop_front();
            }
        }
    }

  private:
    std::size_t capacity_;
    std::deque<primitives::Hash256> order_;
    std::unordered_map<primitives::Hash256, Value, Hash256Hasher> values_;
};

}  // namespace talyx::node::network
