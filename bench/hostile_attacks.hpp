#pragma once

// The hostile peers of the soak: each attack runs its connections against a node on loopback,
// each connection from its own source address, and reports what the node did to them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/socket_address.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/primitives/hash256.hpp>

namespace talyx::bench {

using node::network::SocketAddress;

// Each hostile connection comes from its own /24 of 127/8, clear of 127.0.0.1 (the honest peer),
// so that neither the per-subnet limit nor one connection's ban stops the next.
class SourceAddresses {
  public:
    SocketAddress next();

  private:
    std::atomic<std::size_t> next_{0};
};

// What the node did to an attack's connections and messages.
struct AttackTally {
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> rejects{0};
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> refused{0};
    std::atomic<std::size_t> closed_by_node{0};
};

// Writes `count` transactions with forged signatures over `connections` connections,
// reconnecting from a new address whenever the node drops one.
boost::asio::awaitable<void> flood_forged_transactions(SocketAddress node, std::size_t count,
                                                       std::size_t connections,
                                                       SourceAddresses& sources,
                                                       AttackTally& tally);

// Connections that announce a frame near the limit before any handshake and send only part of
// it, in batches under the inbound cap; counts those the node closed within 5 s.
boost::asio::awaitable<void> stall_before_handshake(SocketAddress node, std::size_t count,
                                                    SourceAddresses& sources, AttackTally& tally);

// Sends the blocks over `connections` handshaken connections, in turn.
boost::asio::awaitable<void> send_orphans(SocketAddress node,
                                          const std::vector<primitives::Block>& orphans,
                                          std::size_t connections, SourceAddresses& sources,
                                          AttackTally& tally);

// Transfers near the frame limit, each input carrying the one valid signature of the whole
// transaction and spending an output nobody has, over `connections` connections until
// `duration` has passed.
boost::asio::awaitable<void> flood_replayed_signatures(SocketAddress node, std::size_t connections,
                                                       std::chrono::seconds duration,
                                                       SourceAddresses& sources,
                                                       AttackTally& tally);

// Connections that each ask for `requests` runs of headers from `start` and never read an
// answer, held open until `duration` has passed; one the node drops before it has asked all is
// replaced.
boost::asio::awaitable<void> request_headers_unread(SocketAddress node, std::size_t connections,
                                                    std::size_t requests,
                                                    const primitives::Hash256& start,
                                                    std::chrono::seconds duration,
                                                    SourceAddresses& sources, AttackTally& tally);

// Handshaken connections that each announce a frame at the limit and send 1,000 bytes of it
// every 5 s until `duration` has passed; one the node drops is replaced.
boost::asio::awaitable<void> trickle_frames(SocketAddress node, std::size_t connections,
                                            std::chrono::seconds duration, SourceAddresses& sources,
                                            AttackTally& tally);

}  // namespace talyx::bench
