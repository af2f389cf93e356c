#pragma once

// What peers may make the node hold or wait for. Each bound is sized so that an honest peer
// syncing blocks of the largest frame (kMaxPayloadSize and its header) never meets it alone, while
// the node-wide totals keep a crowd of hostile peers to a few tens of megabytes together.

#include <chrono>
#include <cstddef>
#include <memory>

#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/shared_budget.hpp>

namespace talyx::node::network {

inline constexpr std::size_t kMaxFrameBytes = kFrameHeaderLength + kMaxPayloadSize;
inline constexpr std::size_t kMiB = 1024 * 1024;

// Frames announced and not yet decoded, over every connection. A frame's announced length is
// reserved before its payload is read (a peer finding too little left waits, holding nothing),
// while its buffer grows only with the bytes that arrive.
inline constexpr std::size_t kFramesInTransitBytes = 8 * kMiB;
// Once a frame has its room its payload must keep coming: after the grace, at least this many
// bytes a second on average. The short grace keeps peers that trickle from holding room for long;
// a largest frame at that rate takes about a minute, the time the whole payload has anyway.
inline constexpr std::chrono::seconds kFrameGrace{2};
inline constexpr std::size_t kMinFrameBytesPerSecond = 32 * 1024;

// Received messages waiting for or under handling, per peer and over every peer, taken for a
// whole frame before it is decoded. A peer finding no room waits: its socket is not read until
// bytes free up.
inline constexpr std::size_t kPeerInFlightMessages = 16;
inline constexpr std::size_t kPeerInFlightBytes = 4 * kMaxFrameBytes;
inline constexpr std::size_t kInFlightBytes = 16 * kMiB;

// Frames queued for one peer and not yet taken by its writer. Half of it is what the node serves
// a peer before it has read what it got; the rest leaves room for the largest answer and a
// broadcast block behind it. A peer that lets its queue pass this is disconnected.
inline constexpr std::size_t kPeerOutboundBytes = 5 * kMaxFrameBytes;
// Frames queued for one peer alone (answers, requests), over every peer. Past it, a peer that
// holds more than its share unread is disconnected to make room. Broadcasts are one copy for
// all peers and count only per peer.
inline constexpr std::size_t kOutboundBytes = 24 * kMiB;
inline constexpr std::size_t kOutboundShareBytes = 256 * 1024;

// The node-wide budgets every connection shares.
struct NodeBudgets {
    std::shared_ptr<SharedBudget> frames_in_transit =
        std::make_shared<SharedBudget>(kFramesInTransitBytes);
    std::shared_ptr<SharedBudget> in_flight = std::make_shared<SharedBudget>(kInFlightBytes);
    std::shared_ptr<SharedBudget> outbound = std::make_shared<SharedBudget>(kOutboundBytes);
};

// The one set of budgets of this process.
const NodeBudgets& node_budgets();

}  // namespace talyx::node::network
