#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_set>
#include <utility>

#include <talyx/node/community/community_service.hpp>

namespace talyx::node::community {

// The nonces of the last hour in the order they were recorded, so that forgetting the old ones
// only ever looks at the front.
class SeenNonces {
  public:
    explicit SeenNonces(std::size_t capacity) : capacity_(capacity) {}

    // Forgets the nonces recorded `lifetime` or more before `now`, then records `nonce` unless it
    // is still held; at the capacity the oldest gives way. True when it was recorded.
    bool record(std::uint64_t nonce, Instant now, std::chrono::nanoseconds lifetime);

    std::size_t size() const { return held_.size(); }

  private:
    void forget_oldest();

    std::size_t capacity_;
    std::deque<std::pair<Instant, std::uint64_t>> order_;
    std::unordered_set<std::uint64_t> held_;
};

}  // namespace talyx::node::community
