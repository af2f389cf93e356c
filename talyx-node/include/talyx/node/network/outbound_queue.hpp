#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/peer_budgets.hpp>
#include <talyx/runtime/async/async_error.hpp>

namespace talyx::node::network {

// Why a frame was not queued.
enum class QueueRefusal : std::uint8_t {
    // The queue has ended.
    closed,
    // The peer left this much unread: it does not read what it gets.
    peer_full,
    // The node's budget for frames queued for one peer alone is spent, and this peer holds more
    // than its share of it.
    node_full,
};

std::string_view queue_refusal_text(QueueRefusal refusal);

// The frames waiting for one peer's writer, bounded by count and by bytes so that a peer that
// reads slowly cannot make us hold memory without end. Frames meant for this peer alone also
// count toward a budget shared by every queue. Any thread may push; one task takes.
class OutboundQueue {
  public:
    static constexpr std::size_t kMaxFrames = 1024;
    static constexpr std::size_t kMaxBytes = kPeerOutboundBytes;

    explicit OutboundQueue(const boost::asio::any_io_executor& executor,
                           std::size_t max_frames = kMaxFrames, std::size_t max_bytes = kMaxBytes,
                           std::shared_ptr<SharedBudget> shared = node_budgets().outbound,
                           std::size_t share = kOutboundShareBytes);
    ~OutboundQueue();
    OutboundQueue(const OutboundQueue&) = delete;
    OutboundQueue& operator=(const OutboundQueue&) = delete;

    // Queues a frame for this peer alone (an answer, a request) without waiting.
    std::expected<void, QueueRefusal> push(SharedFrame frame);
    // Queues a frame that every peer gets the same copy of: it counts toward this queue only.
    std::expected<void, QueueRefusal> push_broadcast(SharedFrame frame);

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
    std::size_t max_bytes_;
    std::shared_ptr<SharedBudget> shared_;
    std::size_t share_;
    mutable std::mutex mutex_;
    std::size_t bytes_ = 0;
    // Of bytes_, those counted in the shared budget.
    std::size_t alone_bytes_ = 0;
    bool finished_ = false;
    bool released_ = false;
};

}  // namespace talyx::node::network
