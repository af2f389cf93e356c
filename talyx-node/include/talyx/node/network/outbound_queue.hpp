#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/codec.hpp>
#include <talyx/runtime/async/async_error.hpp>

namespace talyx::node::network {

// The frames waiting for one peer's writer, bounded by count and by bytes so that a peer that
// reads slowly cannot make us hold memory without end. Any thread may push; one task takes.
class OutboundQueue {
  public:
    static constexpr std::size_t kMaxFrames = 1024;
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

    explicit OutboundQueue(const boost::asio::any_io_executor& executor,
                           std::size_t max_frames = kMaxFrames, std::size_t max_bytes = kMaxBytes);
    ~OutboundQueue();
    OutboundQueue(const OutboundQueue&) = delete;
    OutboundQueue& operator=(const OutboundQueue&) = delete;

    // Queues without waiting: Closed once closed, Full when either bound would be passed.
    std::expected<void, runtime::async::AsyncError> push(SharedFrame frame);

    // The next frame in push order, or Closed once the queue is closed.
    boost::asio::awaitable<std::expected<SharedFrame, runtime::async::AsyncError>> next();

    // Ends the queue: frames still waiting are dropped and next() reports Closed.
    void close();

    // Ends the queue after the frames already in it: pushes fail from now on, and next() reports
    // Closed once it has handed out the last of them.
    void finish();

    std::size_t queued_bytes() const { return bytes_.load(std::memory_order_relaxed); }

  private:
    struct Channel;
    std::unique_ptr<Channel> channel_;
    std::size_t max_bytes_;
    std::atomic<std::size_t> bytes_{0};
    std::atomic<bool> finished_{false};
};

}  // namespace talyx::node::network
