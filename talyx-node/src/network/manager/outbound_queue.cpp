#include <talyx/node/network/outbound_queue.hpp>
#include <talyx/runtime/async/channel.hpp>

namespace talyx::node::network {

struct OutboundQueue::Channel {
    Channel(const boost::asio::any_io_executor& executor, std::size_t capacity)
        : channel(executor, capacity) {}
    runtime::async::Channel<SharedFrame> channel;
};

OutboundQueue::OutboundQueue(const boost::asio::any_io_executor& executor, std::size_t max_frames,
                             std::size_t max_bytes)
    : channel_(std::make_unique<Channel>(executor, max_frames)), max_bytes_(max_bytes) {}

OutboundQueue::~OutboundQueue() = default;

std::expected<void, runtime::async::AsyncError> OutboundQueue::push(SharedFrame frame) {
    if (finished_.load()) {
        return std::unexpected(runtime::async::async_error::Closed{});
    }
    std::size_t size = frame->size();
    if (bytes_.fetch_add(size, std::memory_order_relaxed) + size > max_bytes_) {
        bytes_.fetch_sub(size, std::memory_order_relaxed);
        if (!channel_->channel.is_open()) {
            return std::unexpected(runtime::async::async_error::Closed{});
        }
        return std::unexpected(runtime::async::async_error::Full{max_bytes_});
    }
    auto sent = runtime::async::send_now(channel_->channel, std::move(frame));
    if (!sent) {
        bytes_.fetch_sub(size, std::memory_order_relaxed);
    }
    return sent;
}

boost::asio::awaitable<std::expected<SharedFrame, runtime::async::AsyncError>>
OutboundQueue::next() {
    auto frame = co_await runtime::async::receive(channel_->channel);
    if (frame && *frame == nullptr) {
        // The mark that finish() left behind the last frame.
        close();
        co_return std::unexpected(runtime::async::async_error::Closed{});
    }
    if (frame) {
        bytes_.fetch_sub((*frame)->size(), std::memory_order_relaxed);
    }
    co_return frame;
}

void OutboundQueue::finish() {
    if (finished_.exchange(true)) {
        return;
    }
    // Without room for the mark there is no orderly end: the frames are dropped.
    if (!runtime::async::send_now(channel_->channel, SharedFrame{})) {
        close();
    }
}

void OutboundQueue::close() {
    channel_->channel.close();
}

}  // namespace talyx::node::network
