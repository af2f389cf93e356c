#pragma once

#include <cstddef>
#include <cstdint>

namespace talyx::cli {

// How many connections of each kind the node holds at once. Each takes a descriptor.
struct ConnectionCaps {
    std::size_t http_connections = 0;
    std::size_t event_streams = 0;
    std::size_t inbound_peers = 0;
    std::size_t outbound_peers = 0;

    std::uint64_t total() const;
    bool operator==(const ConnectionCaps&) const = default;
};

// Descriptors kept for all but the connections. Each of the 8 stores holds 6 or 7 on a fresh node
// (its lock, manifest, write-ahead log and folder handles) and keeps its table files open as they
// are written; the rest are the standard streams, the event loop's own, the two listeners and
// files opened for a moment.
inline constexpr std::uint64_t kStoreCount = 8;
inline constexpr std::uint64_t kDescriptorsPerStore = 16;
inline constexpr std::uint64_t kOtherDescriptors = 32;
inline constexpr std::uint64_t kReservedDescriptors =
    kStoreCount * kDescriptorsPerStore + kOtherDescriptors;

// The HTTP server's and the peer manager's own caps.
ConnectionCaps usual_connection_caps();

// `wanted` when it fits within `descriptor_limit` less the reserve. Otherwise the outbound peers,
// which keep the node on the chain, keep theirs as far as they fit, and the other caps share the
// rest in proportion; none falls below one.
ConnectionCaps fit_connection_caps(const ConnectionCaps& wanted, std::uint64_t descriptor_limit);

// fit_connection_caps, with one warning that gives the numbers when a cap had to be lowered.
ConnectionCaps caps_within_descriptor_limit(const ConnectionCaps& wanted,
                                            std::uint64_t descriptor_limit);

}  // namespace talyx::cli
