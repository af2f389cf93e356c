#include <algorithm>
#include <chrono>

#include <talyx/node/network/outbound_queue.hpp>
#include <talyx/runtime/async/channel.hpp>

namespace talyx::node::network {

std::string_view queue_refusal_text(QueueRefusal refusal) {
    switch (refusal) {
        case QueueRefusal::closed:
            return "channel closed";
        case QueueRefusal::peer_full:
            return "queue full";
        case QueueRefusal::node_full:
            return "outbound budget spent";
    }
    return {};
}

// A null frame is the mark finish() leaves behind the last one.
struct OutboundQueue::Entry {
    SharedFrame frame;
    bool alone = false;
};

struct OutboundQueue::Channel {
    Channel(const boost::asio::any_io_executor& executor, std::size_t capacity)
        : channel(executor, capacity) {}
    runtime::async::Channel<Entry> channel;
};

OutboundQueue::OutboundQueue(const boost::asio::any_io_executor& executor, std::size_t max_frames,
                             std::size_t max_bytes, std::shared_ptr<SharedBudget> shared,
                             std::size_t share)
    // Room for the mark finish() leaves, beyond the frames.
    : channel_(std::make_unique<Channel>(executor, kMustSendFactor * max_frames + 1)),
      max_frames_(max_frames),
      max_bytes_(max_bytes),
      shared_(std::move(shared)),
      share_(share),
      unread_frames_(max_frames),
      unread_bytes_(std::max<std::size_t>(max_bytes / 2, 1)),
      drops_(std::chrono::minutes(1)) {}

OutboundQueue::~OutboundQueue() {
    std::lock_guard lock(mutex_);
    release_all();
}

std::expected<void, QueueRefusal> OutboundQueue::push(SharedFrame frame) {
    return enqueue(std::move(frame), true);
}

std::expected<void, QueueRefusal> OutboundQueue::push_broadcast(SharedFrame frame) {
    return enqueue(std::move(frame), false);
}

std::expected<void, QueueRefusal> OutboundQueue::enqueue(SharedFrame frame, bool alone) {
    std::lock_guard lock(mutex_);
    if (finished_ || released_ || !channel_->channel.is_open()) {
        return std::unexpected(QueueRefusal::closed);
    }
    const std::size_t size = frame->size();
    const std::size_t reach = alone ? kMustSendFactor : 1;
    if (unread_frames_.used() >= reach * max_frames_ ||
        unread_bytes_.used() + size > reach * max_bytes_) {
        return std::unexpected(QueueRefusal::peer_full);
    }
    if (alone && !shared_->try_take(size)) {
        // A peer holding little unread still gets its answer: only the ones that let answers pile
        // up make room.
        if (alone_bytes_ >= share_) {
            return std::unexpected(QueueRefusal::node_full);
        }
        shared_->charge(size);
    }
    if (!runtime::async::send_now(channel_->channel, Entry{std::move(frame), alone})) {
        if (alone) {
            shared_->give_back(size);
        }
        return std::unexpected(channel_->channel.is_open() ? QueueRefusal::peer_full
                                                           : QueueRefusal::closed);
    }
    unread_frames_.charge(1);
    unread_bytes_.charge(size);
    if (alone) {
        alone_bytes_ += size;
    }
    return {};
}

boost::asio::awaitable<void> OutboundQueue::wait_until_drained() {
    // Either may fill again while the other is waited for.
    while (unread_frames_.used() >= unread_frames_.limit() ||
           unread_bytes_.used() >= unread_bytes_.limit()) {
        co_await unread_frames_.wait_for_room();
        co_await unread_bytes_.wait_for_room();
    }
}

std::optional<std::uint64_t> OutboundQueue::count_drop(runtime::MonotonicClock::time_point now) {
    std::lock_guard lock(mutex_);
    return drops_.count(now);
}

std::uint64_t OutboundQueue::dropped() const {
    std::lock_guard lock(mutex_);
    return drops_.total();
}

boost::asio::awaitable<std::expected<SharedFrame, runtime::async::AsyncError>>
OutboundQueue::next() {
    auto entry = co_await runtime::async::receive(channel_->channel);
    if (!entry) {
        co_return std::unexpected(std::move(entry).error());
    }
    if (entry->frame == nullptr) {
        close();
        co_return std::unexpected(runtime::async::async_error::Closed{});
    }
    {
        std::lock_guard lock(mutex_);
        // A close between the receive and here has given back everything already.
        if (!released_) {
            const std::size_t size = entry->frame->size();
            unread_frames_.give_back(1);
            unread_bytes_.give_back(size);
            if (entry->alone) {
                alone_bytes_ -= size;
                shared_->give_back(size);
            }
        }
    }
    co_return std::move(entry->frame);
}

void OutboundQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        if (finished_) {
            return;
        }
        finished_ = true;
    }
    // Without room for the mark there is no orderly end: the frames are dropped.
    if (!runtime::async::send_now(channel_->channel, Entry{})) {
        close();
    }
}

void OutboundQueue::close() {
    {
        std::lock_guard lock(mutex_);
        release_all();
    }
    // The frames still waiting go now, as their bytes no longer count: the connection may take a
    // while to end (its reader may be waiting for room), and closing the channel keeps them.
    while (channel_->channel.try_receive([](boost::system::error_code, Entry) {})) {
    }
    channel_->channel.close();
}

void OutboundQueue::release_all() {
    if (released_) {
        return;
    }
    released_ = true;
    shared_->give_back(alone_bytes_);
    alone_bytes_ = 0;
    // Wakes a reader waiting for the peer to catch up: it finds the connection ending.
    unread_frames_.give_back(unread_frames_.used());
    unread_bytes_.give_back(unread_bytes_.used());
}

std::size_t OutboundQueue::queued_bytes() const {
    return unread_bytes_.used();
}

}  // namespace talyx::node::network
