#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <talyx/node/hash256_hasher.hpp>
#include <talyx/node/network/peer.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node::network {

// The blocks that header-first sync still has to fetch: at most 16 asked of a peer at a time,
// the rest waiting in order. Every hash is in at most one of the two places, and a request that
// is not answered goes back to the front of the queue, so sync never waits on a peer for good.
class BlockRequests {
  public:
    using TimePoint = runtime::MonotonicClock::time_point;
    using Hash256 = primitives::Hash256;

    static constexpr std::size_t kMaxInFlight = 16;
    static constexpr std::size_t kMaxPending = 50'000;

    std::size_t in_flight_count() const { return in_flight_.size(); }
    std::size_t pending_count() const { return pending_.size(); }
    std::size_t free_slots() const;
    // Asked of a peer or waiting to be.
    bool is_wanted(const Hash256& hash) const;
    bool is_in_flight(const Hash256& hash) const { return in_flight_.contains(hash); }

    // Records that these were asked of the peer.
    void mark_requested(std::span<const Hash256> hashes, PeerId peer, TimePoint now);
    // The block arrived, from whichever peer.
    void arrived(const Hash256& hash);
    // Appends the hashes not yet wanted, in order, while the queue has room; returns how many.
    std::size_t enqueue(std::span<const Hash256> hashes);
    // Takes as many hashes from the front of the queue as there are free slots and records them
    // as asked of the peer.
    std::vector<Hash256> take_for(PeerId peer, TimePoint now);

    struct Released {
        std::size_t count = 0;
        // The peers that held them.
        std::vector<PeerId> peers;
    };
    // Put requests back at the front of the queue, in the order they were made.
    Released release_peer(PeerId peer);
    Released release_not_found(PeerId peer, std::span<const Hash256> hashes);
    Released release_older_than(TimePoint deadline);
    // Those of peers that are no longer connected.
    Released release_absent(const std::function<bool(PeerId)>& is_connected);

  private:
    struct InFlight {
        PeerId peer;
        TimePoint requested_at;
        // Request order, which released requests keep: parents were asked before children.
        std::uint64_t sequence = 0;
    };
    Released release_if(const std::function<bool(const Hash256&, const InFlight&)>& stale);
    void trim_pending();

    std::unordered_map<Hash256, InFlight, Hash256Hasher> in_flight_;
    std::uint64_t next_sequence_ = 0;
    std::deque<Hash256> pending_;
    std::unordered_set<Hash256, Hash256Hasher> pending_set_;
};

}  // namespace talyx::node::network
