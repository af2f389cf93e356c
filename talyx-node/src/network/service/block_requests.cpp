/*
 * Tracks each wanted block from queue to settlement. enqueue() fills pending_, take_for() moves
 * hashes to in_flight_, arrived() moves them to arriving_, and take_run() drops them once settled
 * and hands out the blocks held for them. Releases send unanswered requests back to the front of
 * pending_. Two pairs must change together: pending_ with pending_set_, and in_flight_ with the
 * counts in per_peer_.
 */
#include "block_requests.hpp"

#include <algorithm>
#include <limits>
#include <ranges>
#include <utility>

namespace talyx::node::network {

namespace {

// Stops at zero, because a window halved by a time-out can be smaller than what is already used
// and the unsigned difference would wrap.
std::size_t room(std::size_t capacity, std::size_t used) {
    return capacity > used ? capacity - used : 0;
}

}  // namespace

std::size_t BlockRequests::blocks_within(std::uint64_t budget, std::size_t count) const {
    if (block_bytes_ == 0) {
        // With no size known yet, bytes set no bound and the block window alone decides.
        return std::numeric_limits<std::size_t>::max();
    }
    // One block always fits, however large they turn out to be.
    return room(std::max<std::uint64_t>(1, budget / block_bytes_), count);
}

std::size_t BlockRequests::free_slots() const {
    const std::size_t used = in_flight_.size() + held_.size();
    // For example, a window of 16 with 10 in flight and 4 held leaves 2, or fewer if the estimated
    // bytes run out first.
    const std::size_t free = std::min(room(window_, used), blocks_within(kMaxBytes, used));
    // With nothing in flight the held blocks wait for parents queued again after a time-out: the
    // window always has room for those, or the children would wait for good.
    return in_flight_.empty() ? std::max(free, kInitialWindow) : free;
}

std::size_t BlockRequests::peer_capacity(PeerId peer) const {
    // The asking peer counts as a holder even before its first request, so the division below
    // cannot be by zero.
    const std::size_t holders = per_peer_.size() + (per_peer_.contains(peer) ? 0 : 1);
    // Rounded up: a window of 64 among 3 holders gives 22 each. A lone peer with a window of 4096
    // is cut to 512 by the next line.
    const std::size_t share = std::max(kInitialWindow, (window_ + holders - 1) / holders);
    std::size_t capacity = std::min(share, kMaxPeerWindow);
    if (block_bytes_ != 0) {
        // At a mean of 1 MiB this allows 8 blocks, below even the initial window.
        capacity = std::min<std::size_t>(capacity,
                                         std::max<std::uint64_t>(1, kMaxPeerBytes / block_bytes_));
    }
    return capacity;
}

std::size_t BlockRequests::free_slots_for(PeerId peer) const {
    const auto held = per_peer_.find(peer);
    const std::size_t asked = held == per_peer_.end() ? 0 : held->second;
    return std::min(room(peer_capacity(peer), asked), free_slots());
}

bool BlockRequests::is_wanted(const Hash256& hash) const {
    return in_flight_.contains(hash) || pending_set_.contains(hash) || arriving_.contains(hash);
}

void BlockRequests::record_request(const Hash256& hash, PeerId peer, TimePoint now) {
    auto [entry, added] = in_flight_.try_emplace(hash, InFlight{peer, now, next_sequence_});
    if (!added) {
        // The hash was already asked of someone: that peer's count is given back before the new
        // one's rises, or its capacity would stay reduced.
        forget_request(entry->second.peer);
        entry->second = InFlight{peer, now, next_sequence_};
    }
    ++next_sequence_;
    ++per_peer_[peer];
}

void BlockRequests::forget_request(const PeerId& peer) {
    auto count = per_peer_.find(peer);
    if (count != per_peer_.end() && --count->second == 0) {
        per_peer_.erase(count);
    }
}

void BlockRequests::mark_requested(std::span<const Hash256> hashes, PeerId peer, TimePoint now) {
    for (const Hash256& hash : hashes) {
        // Erasing from the deque scans it, so the set is asked first.
        if (pending_set_.erase(hash) > 0) {
            std::erase(pending_, hash);
        }
        record_request(hash, peer, now);
    }
}

bool BlockRequests::arrived(const Hash256& hash) {
    auto entry = in_flight_.find(hash);
    if (entry == in_flight_.end()) {
        return false;
    }
    // The credit goes to the peer that was asked, which may not be the one that delivered.
    forget_request(entry->second.peer);
    in_flight_.erase(entry);
    arriving_.insert(hash);
    // From 16, the window becomes 32 after 16 arrivals and 64 after 32 more.
    if (++arrivals_since_growth_ >= window_) {
        window_ = std::min(window_ * 2, kMaxWindow);
        arrivals_since_growth_ = 0;
    }
    return true;
}

void BlockRequests::note_block_bytes(std::uint64_t bytes) {
    // The first size is taken whole, later ones weigh one eighth: a mean of 800 and a block of
    // 1600 give 900.
    block_bytes_ = block_bytes_ == 0 ? bytes : (block_bytes_ * 7 + bytes) / 8;
}

std::size_t BlockRequests::enqueue(std::span<const Hash256> hashes) {
    std::size_t added = 0;
    for (const Hash256& hash : hashes) {
        if (pending_.size() >= kMaxPending) {
            break;
        }
        // The insertion comes last so that a hash in flight or arriving is not added to the set;
        // it also filters repeats within the same call.
        if (in_flight_.contains(hash) || arriving_.contains(hash) ||
            !pending_set_.insert(hash).second) {
            continue;
        }
        pending_.push_back(hash);
        ++added;
    }
    return added;
}

std::vector<BlockRequests::Hash256> BlockRequests::take_for(PeerId peer, TimePoint now) {
    const std::size_t count = std::min(free_slots_for(peer), pending_.size());
    const std::size_t batch = std::max<std::size_t>(1, peer_capacity(peer) / 16);
    // With a capacity of 512 the batch is 32: 20 free slots and 100 waiting hashes give nothing
    // yet, while 20 waiting hashes are all taken, as no fuller batch is at hand.
    if (count < batch && count < pending_.size()) {
        return {};
    }
    std::vector<Hash256> taken;
    taken.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Hash256 hash = pending_.front();
        pending_.pop_front();
        pending_set_.erase(hash);
        record_request(hash, peer, now);
        taken.push_back(hash);
    }
    return taken;
}

bool BlockRequests::should_hold(const Hash256& parent, std::uint64_t bytes) const {
    return held_bytes_ + bytes <= kMaxBytes && !held_.contains(parent) &&
           (in_flight_.contains(parent) || pending_set_.contains(parent) ||
            arriving_.contains(parent));
}

void BlockRequests::hold(HeldBlock held) {
    // Parent and size are copied first, since the block may be moved from below.
    const Hash256 parent = held.block.header.prev_block_hash;
    const std::uint64_t bytes = held.bytes;
    // A second block for the same parent is not kept, and the byte total stays as it was. A held
    // block's hash remains in arriving_, which lets its own child be held in turn.
    if (held_.try_emplace(parent, std::move(held)).second) {
        held_bytes_ += bytes;
    }
}

std::vector<HeldBlock> BlockRequests::take_run(std::span<const Hash256> settled) {
    std::vector<HeldBlock> run;
    if (settled.empty()) {
        return run;
    }
    for (const Hash256& hash : settled) {
        arriving_.erase(hash);
    }
    // Blocks are keyed by parent, so each one found leads to the next: with B held for A and C for
    // B, settling A gives B, C.
    for (auto next = held_.find(settled.back()); next != held_.end();
         next = held_.find(run.back().hash)) {
        held_bytes_ -= next->second.bytes;
        run.push_back(std::move(next->second));
        held_.erase(next);
    }
    return run;
}

BlockRequests::Released BlockRequests::release_peer(PeerId peer) {
    return release_if([peer](const Hash256&, const InFlight& entry) { return entry.peer == peer; });
}

BlockRequests::Released BlockRequests::release_not_found(PeerId peer,
                                                         std::span<const Hash256> hashes) {
    std::unordered_set<Hash256, Hash256Hasher> named(hashes.begin(), hashes.end());
    return release_if([&](const Hash256& hash, const InFlight& entry) {
        // Both must match: a hash since asked of another peer stays in flight.
        return entry.peer == peer && named.contains(hash);
    });
}

BlockRequests::Released BlockRequests::release_older_than(TimePoint deadline) {
    Released released = release_if([deadline](const Hash256&, const InFlight& entry) {
        return entry.requested_at < deadline;
    });
    if (released.count > 0) {
        // One halving per call, however many requests ran out, and not below 16.
        window_ = std::max(kInitialWindow, window_ / 2);
        arrivals_since_growth_ = 0;
    }
    return released;
}

BlockRequests::Released BlockRequests::release_absent(
    const std::function<bool(PeerId)>& is_connected) {
    return release_if(
        [&](const Hash256&, const InFlight& entry) { return !is_connected(entry.peer); });
}

// The window size, mean block size and request numbering are kept.
std::size_t BlockRequests::forget_all() {
    const std::size_t count = in_flight_.size() + pending_.size() + arriving_.size() + held_.size();
    in_flight_.clear();
    per_peer_.clear();
    pending_.clear();
    pending_set_.clear();
    arriving_.clear();
    held_.clear();
    held_bytes_ = 0;
    return count;
}

BlockRequests::Released BlockRequests::release_if(
    const std::function<bool(const Hash256&, const InFlight&)>& stale) {
    // The map has no useful order, so sequence numbers are collected to restore the order of the
    // requests.
    std::vector<std::pair<std::uint64_t, Hash256>> released;
    Released result;
    for (auto entry = in_flight_.begin(); entry != in_flight_.end();) {
        if (stale(entry->first, entry->second)) {
            released.emplace_back(entry->second.sequence, entry->first);
            if (std::ranges::find(result.peers, entry->second.peer) == result.peers.end()) {
                result.peers.push_back(entry->second.peer);
            }
            // Done before the erase, which destroys the entry holding the peer.
            forget_request(entry->second.peer);
            entry = in_flight_.erase(entry);
        } else {
            ++entry;
        }
    }
    std::ranges::sort(released, {}, &std::pair<std::uint64_t, Hash256>::first);
    // Pushing to the front reverses the order, so the newest goes first: 9, 7, 5 leaves 5, 7, 9 at
    // the head.
    for (const auto& hash : released | std::views::reverse | std::views::values) {
        if (pending_set_.insert(hash).second) {
            pending_.push_front(hash);
        }
    }
    trim_pending();
    // Counts what left in_flight_, even if trimming then dropped some of it.
    result.count = released.size();
    return result;
}

// Released requests go first, so the newest waiting hashes make room.
void BlockRequests::trim_pending() {
    while (pending_.size() > kMaxPending) {
        // The set entry goes first, while back() still names the hash.
        pending_set_.erase(pending_.back());
        pending_.pop_back();
    }
}

}  // namespace talyx::node::network
