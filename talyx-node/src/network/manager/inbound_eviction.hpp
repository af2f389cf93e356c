#pragma once

// Which inbound peer makes room when every inbound slot is taken. A peer short of its handshake
// goes first; else the one that has given nothing useful for longest, sparing the peers that
// lately delivered a valid new block or transaction and a peer from each of a few /16 networks,
// so that no one network can take all the slots by reconnecting idle connections.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <talyx/node/network/peer.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node::network {

struct EvictionCandidate {
    using TimePoint = runtime::MonotonicClock::time_point;

    PeerId id;
    // The /16 network of its address (peer_network_key).
    std::string network;
    bool handshake_complete = false;
    TimePoint connected_at;
    // When it last delivered a valid block or transaction new to us.
    std::optional<TimePoint> last_block;
    std::optional<TimePoint> last_tx;
};

// How many peers each rule spares.
struct EvictionProtection {
    // The longest-connected peer of each of this many /16 networks, oldest networks first.
    std::size_t networks = 4;
    std::size_t block_senders = 4;
    std::size_t tx_senders = 4;
};

enum class EvictionReason { handshake_incomplete, least_useful };

// "handshake incomplete", "least useful".
std::string_view eviction_reason_text(EvictionReason reason);

struct Eviction {
    PeerId id;
    EvictionReason reason;
    bool operator==(const Eviction&) const = default;
};

// None when every candidate is spared.
std::optional<Eviction> choose_inbound_eviction(std::vector<EvictionCandidate> candidates,
                                                const EvictionProtection& protection = {});

}  // namespace talyx::node::network
