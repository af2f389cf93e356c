#include "network/manager/inbound_eviction.hpp"

#include <algorithm>
#include <set>
#include <tuple>

namespace talyx::node::network {

namespace {

using TimePoint = EvictionCandidate::TimePoint;

// Earlier connections first; the id settles equal times so that choices are repeatable.
bool connected_earlier(const EvictionCandidate& a, const EvictionCandidate& b) {
    return std::tie(a.connected_at, a.id) < std::tie(b.connected_at, b.id);
}

// The last moment the peer was of use: its latest delivery, or its arrival when it has given
// nothing yet.
TimePoint last_useful(const EvictionCandidate& peer) {
    TimePoint latest = peer.connected_at;
    for (const auto& delivery : {peer.last_block, peer.last_tx}) {
        if (delivery) {
            latest = std::max(latest, *delivery);
        }
    }
    return latest;
}

// Moves up to `count` of `pool` into `spared`, the latest deliveries first; peers that never
// delivered are not spared by this rule.
template <typename Delivery>
void spare_latest(std::vector<EvictionCandidate>& pool, std::size_t count, Delivery delivery) {
    std::ranges::sort(pool, [&](const auto& a, const auto& b) {
        const TimePoint at_a = delivery(a).value_or(TimePoint::min());
        const TimePoint at_b = delivery(b).value_or(TimePoint::min());
        return at_a != at_b ? at_a > at_b : a.id < b.id;
    });
    std::size_t spared = 0;
    while (spared < count && spared < pool.size() && delivery(pool[spared])) {
        ++spared;
    }
    pool.erase(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(spared));
}

// Drops the longest-connected peer of each of the first `count` networks, the networks taken in
// the order of their longest-connected peer.
void spare_networks(std::vector<EvictionCandidate>& pool, std::size_t count) {
    std::ranges::sort(pool, connected_earlier);
    std::set<std::string> seen;
    std::vector<EvictionCandidate> rest;
    for (auto& peer : pool) {
        if (seen.size() < count && seen.insert(peer.network).second) {
            continue;
        }
        rest.push_back(std::move(peer));
    }
    pool = std::move(rest);
}

}  // namespace

std::string_view eviction_reason_text(EvictionReason reason) {
    return reason == EvictionReason::handshake_incomplete ? "handshake incomplete" : "least useful";
}

std::optional<Eviction> choose_inbound_eviction(std::vector<EvictionCandidate> candidates,
                                                const EvictionProtection& protection) {
    // Such a peer has given nothing and may never: the one holding its slot longest goes.
    std::optional<EvictionCandidate> waiting;
    for (const auto& peer : candidates) {
        if (!peer.handshake_complete && (!waiting || connected_earlier(peer, *waiting))) {
            waiting = peer;
        }
    }
    if (waiting) {
        return Eviction{waiting->id, EvictionReason::handshake_incomplete};
    }

    spare_networks(candidates, protection.networks);
    spare_latest(candidates, protection.block_senders,
                 [](const EvictionCandidate& peer) { return peer.last_block; });
    spare_latest(candidates, protection.tx_senders,
                 [](const EvictionCandidate& peer) { return peer.last_tx; });
    if (candidates.empty()) {
        return std::nullopt;
    }
    auto chosen = std::ranges::min_element(candidates, [](const auto& a, const auto& b) {
        return std::tuple(last_useful(a), a.connected_at, a.id) <
               std::tuple(last_useful(b), b.connected_at, b.id);
    });
    return Eviction{chosen->id, EvictionReason::least_useful};
}

}  // namespace talyx::node::network
