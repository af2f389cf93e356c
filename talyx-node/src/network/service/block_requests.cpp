#include "block_requests.hpp"

#include <algorithm>
#include <ranges>
#include <utility>

namespace talyx::node::network {

std::size_t BlockRequests::free_slots() const {
    return in_flight_.size() >= kMaxInFlight ? 0 : kMaxInFlight - in_flight_.size();
}

bool BlockRequests::is_wanted(const Hash256& hash) const {
    return in_flight_.contains(hash) || pending_set_.contains(hash);
}

void BlockRequests::mark_requested(std::span<const Hash256> hashes, PeerId peer, TimePoint now) {
    for (const Hash256& hash : hashes) {
        if (pending_set_.erase(hash) > 0) {
            std::erase(pending_, hash);
        }
        in_flight_.insert_or_assign(hash, InFlight{peer, now, next_sequence_++});
    }
}

void BlockRequests::arrived(const Hash256& hash) {
    in_flight_.erase(hash);
}

std::size_t BlockRequests::enqueue(std::span<const Hash256> hashes) {
    std::size_t added = 0;
    for (const Hash256& hash : hashes) {
        if (pending_.size() >= kMaxPending) {
            break;
        }
        if (in_flight_.contains(hash) || !pending_set_.insert(hash).second) {
            continue;
        }
        pending_.push_back(hash);
        ++added;
    }
    return added;
}

std::vector<BlockRequests::Hash256> BlockRequests::take_for(PeerId peer, TimePoint now) {
    std::vector<Hash256> taken;
    const std::size_t count = std::min(free_slots(), pending_.size());
    taken.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Hash256 hash = pending_.front();
        pending_.pop_front();
        pending_set_.erase(hash);
        in_flight_.insert_or_assign(hash, InFlight{peer, now, next_sequence_++});
        taken.push_back(hash);
    }
    return taken;
}

BlockRequests::Released BlockRequests::release_peer(PeerId peer) {
    return release_if([peer](const Hash256&, const InFlight& entry) { return entry.peer == peer; });
}

BlockRequests::Released BlockRequests::release_not_found(PeerId peer,
                                                         std::span<const Hash256> hashes) {
    std::unordered_set<Hash256, Hash256Hasher> named(hashes.begin(), hashes.end());
    return release_if([&](const Hash256& hash, const InFlight& entry) {
        return entry.peer == peer && named.contains(hash);
    });
}

BlockRequests::Released BlockRequests::release_older_than(TimePoint deadline) {
    return release_if([deadline](const Hash256&, const InFlight& entry) {
        return entry.requested_at < deadline;
    });
}

BlockRequests::Released BlockRequests::release_absent(
    const std::function<bool(PeerId)>& is_connected) {
    return release_if(
        [&](const Hash256&, const InFlight& entry) { return !is_connected(entry.peer); });
}

BlockRequests::Released BlockRequests::release_if(
    const std::function<bool(const Hash256&, const InFlight&)>& stale) {
    std::vector<std::pair<std::uint64_t, Hash256>> released;
    Released result;
    for (auto entry = in_flight_.begin(); entry != in_flight_.end();) {
        if (stale(entry->first, entry->second)) {
            released.emplace_back(entry->second.sequence, entry->first);
            if (std::ranges::find(result.peers, entry->second.peer) == result.peers.end()) {
                result.peers.push_back(entry->second.peer);
            }
            entry = in_flight_.erase(entry);
        } else {
            ++entry;
        }
    }
    std::ranges::sort(released, {}, &std::pair<std::uint64_t, Hash256>::first);
    for (const auto& hash : released | std::views::reverse | std::views::values) {
        if (pending_set_.insert(hash).second) {
            pending_.push_front(hash);
        }
    }
    trim_pending();
    result.count = released.size();
    return result;
}

// Released requests go first, so the newest waiting hashes make room.
void BlockRequests::trim_pending() {
    while (pending_.size() > kMaxPending) {
        pending_set_.erase(pending_.back());
        pending_.pop_back();
    }
}

}  // namespace talyx::node::network
