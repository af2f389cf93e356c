#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include <talyx/node/network/peer_discovery.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/runtime/token_bucket.hpp>

namespace talyx::node::network {

// How many addresses one connection may still hand to discovery: a bucket of kBurst that gains
// one address every kRefillPeriod. The node asks each peer for its list once, after the
// handshake, so an honest peer fits; a list larger than what is left is dropped whole, so a peer
// flooding lists costs the node one comparison per list.
class AddressAllowance {
  public:
    using Clock = std::function<runtime::MonotonicClock::time_point()>;

    static constexpr std::size_t kBurst = PeerDiscovery::kMaxPerMessage;
    static constexpr std::chrono::seconds kRefillPeriod{10};

    explicit AddressAllowance(Clock clock = runtime::monotonic_now);

    // Takes a list of `count` addresses, an empty list counting as one; false, taking nothing,
    // when the allowance holds fewer.
    bool take(std::size_t count);

  private:
    Clock clock_;
    runtime::TokenBucket bucket_;
};

}  // namespace talyx::node::network
