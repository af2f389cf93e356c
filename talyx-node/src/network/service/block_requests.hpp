#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <talyx/node/hash256_hasher.hpp>
#include <talyx/node/network/peer.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node::network {

// A block that came before its parent was accepted, and the peer it came from.
struct HeldBlock {
    primitives::Block block;
    // The block's own, found once when it arrived.
    primitives::Hash256 hash;
    PeerId sender;
    std::uint64_t bytes = 0;
};

// The blocks that header-first sync still has to fetch: a window of them asked of peers, the
// rest waiting in order, and those that came before their parent was accepted held until it is.
// Every hash is in at most one of these places, and a request that is not answered goes back to
// the front of the queue, so sync never waits on a peer for good.
//
// The window starts at 16 blocks and doubles each time a whole window's worth arrives, up to a
// bound in blocks and in estimated bytes, in total and per peer; a time-out halves it. Held
// blocks count against it, so a parent that is slow to come stops further requests rather than
// letting early children pile up; with nothing in flight there is always room for a first
// window's worth, the parents those children wait for first among them.
class BlockRequests {
  public:
    using TimePoint = runtime::MonotonicClock::time_point;
    using Hash256 = primitives::Hash256;

    static constexpr std::size_t kInitialWindow = 16;
    static constexpr std::size_t kMaxWindow = 4096;
    static constexpr std::size_t kMaxPeerWindow = 512;
    static constexpr std::uint64_t kMaxBytes = 64 * 1024 * 1024;
    // About what a peer queues for us at once before it answers the rest NotFound.
    static constexpr std::uint64_t kMaxPeerBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kMaxPending = 50'000;

    std::size_t window() const { return window_; }
    std::size_t in_flight_count() const { return in_flight_.size(); }
    std::size_t pending_count() const { return pending_.size(); }
    std::size_t held_count() const { return held_.size(); }
    // Nothing asked for, waiting to be, or arrived and not yet settled.
    bool idle() const { return in_flight_.empty() && pending_.empty() && arriving_.empty(); }
    // Room in the window, in blocks.
    std::size_t free_slots() const;
    // Room for one more request of this peer: its share of the window among the peers holding
    // requests, within its own bounds.
    std::size_t free_slots_for(PeerId peer) const;
    // Asked of a peer or waiting to be, or arrived and not yet accepted or refused: a hash that
    // need not be asked for again.
    bool is_wanted(const Hash256& hash) const;
    bool is_in_flight(const Hash256& hash) const { return in_flight_.contains(hash); }

    // Records that these were asked of the peer.
    void mark_requested(std::span<const Hash256> hashes, PeerId peer, TimePoint now);
    // The block arrived, from whichever peer; returns whether it had been asked for. Such a block
    // stays arriving until settled.
    bool arrived(const Hash256& hash);
    // The size of an arrived block, for estimating the bytes of those still to come.
    void note_block_bytes(std::uint64_t bytes);
    // Appends the hashes not yet wanted, in order, while the queue has room; returns how many.
    std::size_t enqueue(std::span<const Hash256> hashes);
    // Takes hashes from the front of the queue while the peer has room, and records them as asked
    // of it. Once the window is large, waits until a batch's worth of room is free, so that a
    // request is not sent per arriving block.
    std::vector<Hash256> take_for(PeerId peer, TimePoint now);

    // Whether an arrived block of that size should wait for its parent: the parent is asked for,
    // waiting to be, or arriving itself, no other block waits for it, and the held blocks stay
    // within the bytes bound whatever sizes peers send.
    bool should_hold(const Hash256& parent, std::uint64_t bytes) const;
    void hold(HeldBlock held);
    // These arriving blocks were accepted or refused: gives the blocks held for the last of them,
    // each the parent of the next, which are arriving from then on.
    std::vector<HeldBlock> take_run(std::span<const Hash256> settled);

    struct Released {
        std::size_t count = 0;
        // The peers that held them.
        std::vector<PeerId> peers;
    };
    // Put requests back at the front of the queue, in the order they were made.
    Released release_peer(PeerId peer);
    Released release_not_found(PeerId peer, std::span<const Hash256> hashes);
    // Halves the window when any ran out.
    Released release_older_than(TimePoint deadline);
    // Those of peers that are no longer connected.
    Released release_absent(const std::function<bool(PeerId)>& is_connected);
    // Forgets every request, waiting hash and held block, as if sync had not begun; returns how
    // many hashes that was. What arrives for them later is not taken as asked for.
    std::size_t forget_all();

  private:
    struct InFlight {
        PeerId peer;
        TimePoint requested_at;
        // Request order, which released requests keep: parents were asked before children.
        std::uint64_t sequence = 0;
    };
    Released release_if(const std::function<bool(const Hash256&, const InFlight&)>& stale);
    void trim_pending();
    void record_request(const Hash256& hash, PeerId peer, TimePoint now);
    void forget_request(const PeerId& peer);
    // How many requests the peer may hold in all.
    std::size_t peer_capacity(PeerId peer) const;
    // How many more blocks of the estimated size fit in `budget` beside `count` of them.
    std::size_t blocks_within(std::uint64_t budget, std::size_t count) const;

    std::unordered_map<Hash256, InFlight, Hash256Hasher> in_flight_;
    std::unordered_map<PeerId, std::size_t> per_peer_;
    std::uint64_t next_sequence_ = 0;
    std::deque<Hash256> pending_;
    std::unordered_set<Hash256, Hash256Hasher> pending_set_;
    std::unordered_set<Hash256, Hash256Hasher> arriving_;
    // By the parent each waits for.
    std::unordered_map<Hash256, HeldBlock, Hash256Hasher> held_;
    std::uint64_t held_bytes_ = 0;

    std::size_t window_ = kInitialWindow;
    std::size_t arrivals_since_growth_ = 0;
    // Running mean of the sizes of arrived blocks; 0 until one arrived.
    std::uint64_t block_bytes_ = 0;
};

}  // namespace talyx::node::network
