#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/peer_budgets.hpp>
#include <talyx/runtime/async/async_error.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/runtime/drop_tally.hpp>

namespace talyx::node::network {

// Why a frame was not queued.
enum class QueueRefusal : std::uint8_t {
    // The queue has ended.
    closed,
    // The peer has this much unread: a relay finds no room, or even a frame it must get finds
    // none (see OutboundQueue).
    peer_full,
    // The node's budget for frames queued for one peer alone is spent, and this peer holds more
    // than its share of it.
    node_full,
};

std::string_view queue_refusal_text(QueueRefusal refusal);

// The frames waiting for one peer's writer, bounded by count and by bytes so that a peer that
// reads slowly cannot make us hold memory without end. Frames meant for this peer alone also
// count toward a budget shared by every queue. Any thread may push; one task takes.
//
// A relay (what the node passes on of its own accord) is refused once `max_frames` or
// `max_bytes` are unread, and is then the peer's loss alone. What the node must send the peer
// (answers, its own requests) still fits, up to twice those bounds: the peer's reader waits in
// wait_until_drained() meanwhile, so the peer gets no more answers than it takes.
class OutboundQueue {
  public:
    static constexpr std::size_t kMaxFrames = 1024;
    static constexpr std::size_t kMaxBytes = kPeerOutboundBytes;
    // How much further than a relay a frame the peer must get may go.
    static constexpr std::size_t kMustSendFactor = 2;

    explicit OutboundQueue(const boost::asio::any_io_executor& executor,
                           std::size_t max_frames = kMaxFrames, std::size_t max_bytes = kMaxBytes,
                           std::shared_ptr<SharedBudget> shared = node_budgets().outbound,
                           std::size_t share = kOutboundShareBytes);
    ~OutboundQueue();
    OutboundQueue(const OutboundQueue&) = delete;
    OutboundQueue& operator=(const OutboundQueue&) = delete;

    // Queues a frame for this peer alone (an answer, a request) without waiting.
    std::expected<void, QueueRefusal> push(SharedFrame frame);
    // Queues a relay that every peer gets the same copy of: it counts toward this queue only.
    std::expected<void, QueueRefusal> push_broadcast(SharedFrame frame);

    // Waits while the peer has `max_frames`, or half of `max_bytes`, unread; at once when the
    // queue is closed.
    boost::asio::awaitable<void> wait_until_drained();

    // Counts a frame refused for want of room; the drops to report when it is time (the first,
    // then at most one report a minute).
    std::optional<std::uint64_t> count_drop(runtime::MonotonicClock::time_point now);
    // Every frame refused for want of room so far.
    std::uint64_t dropped() const;

    // The next frame in push order, or Closed once the queue is closed.
    boost::asio::awaitable<std::expected<SharedFrame, runtime::async::AsyncError>> next();

    // Ends the queue: frames still waiting are dropped and next() reports Closed.
    void close();

    // Ends the queue after the frames already in it: pushes fail from now on, and next() reports
    // Closed once it has handed out the last of them.
    void finish();

    std::size_t queued_bytes() const;

  private:
    struct Channel;
    struct Entry;

    std::expected<void, QueueRefusal> enqueue(SharedFrame frame, bool alone);
    // Gives back what the waiting frames hold; under `mutex_`.
    void release_all();

    std::unique_ptr<Channel> channel_;
    std::size_t max_frames_;
    std::size_t max_bytes_;
    std::shared_ptr<SharedBudget> shared_;
    std::size_t share_;
    mutable std::mutex mutex_;
    // What the writer has yet to take, changed only under `mutex_`; the reader waits on them.
    SharedBudget unread_frames_;
    SharedBudget unread_bytes_;
    // Of the unread bytes, those counted in the shared budget.
    std::size_t alone_bytes_ = 0;
    runtime::DropTally drops_;
    bool finished_ = false;
    bool released_ = false;
};

}  // namespace talyx::node::network
