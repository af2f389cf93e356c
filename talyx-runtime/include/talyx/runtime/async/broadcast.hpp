#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <talyx/runtime/async/async_error.hpp>
#include <talyx/runtime/async/detail/wait_queue.hpp>

namespace talyx::runtime::async {

// A broadcast channel: every receiver sees, in order, every value sent after it subscribed.
// The channel holds the last `capacity` values once, in one ring shared by all receivers; each
// receiver gets its own copy of a value when it reads it. A send never waits and never fails
// because of a slow receiver: a receiver that falls more than `capacity` values behind is told
// how many it missed (Lagged) and goes on from the oldest value still held.

namespace detail {

template <typename T>
struct BroadcastState {
    explicit BroadcastState(std::size_t capacity) : ring(capacity) {}

    std::mutex mutex;
    WaitQueue receivers_waiting{mutex};
    std::vector<std::optional<T>> ring;
    // How many values were ever sent; value number n sits in ring[n % capacity].
    std::uint64_t sent = 0;
    std::size_t senders = 0;
    std::size_t receivers = 0;

    std::uint64_t oldest_held() const { return sent > ring.size() ? sent - ring.size() : 0; }
};

}  // namespace detail

template <typename T>
class BroadcastSender;
template <typename T>
class BroadcastReceiver;

// A channel of `capacity` values (at least 1) with its first receiver, which may be dropped.
template <typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity);

// The sending side; copies share the channel, which closes when the last copy is gone.
template <typename T>
class BroadcastSender {
  public:
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
        std::lock_guard held(state_->mutex);
        ++state_->senders;
    }
    BroadcastSender(BroadcastSender&& other) noexcept = default;
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() {
        if (!state_) {
            return;
        }
        detail::WaitQueue::Woken woken;
        std::lock_guard held(state_->mutex);
        if (--state_->senders == 0) {
            state_->receivers_waiting.wake_all(woken);
        }
    }

    // Hands `value` to every current receiver and returns their number; with no receiver the
    // value is dropped and NoReceivers returned, which a publisher without readers may ignore.
    std::expected<std::size_t, AsyncError> send(T value) {
        detail::WaitQueue::Woken woken;
        std::lock_guard held(state_->mutex);
        if (state_->receivers == 0) {
            return std::unexpected(async_error::NoReceivers{});
        }
        state_->ring[state_->sent % state_->ring.size()] = std::move(value);
        ++state_->sent;
        state_->receivers_waiting.wake_all(woken);
        return state_->receivers;
    }

    // A receiver that sees the values sent from now on.
    BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  private:
    friend std::pair<BroadcastSender, BroadcastReceiver<T>> broadcast_channel<T>(std::size_t);

    explicit BroadcastSender(std::size_t capacity)
        : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {
        assert(capacity > 0);
        state_->senders = 1;
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
};

// One reader of the channel, for one task at a time. Move-only.
template <typename T>
class BroadcastReceiver {
  public:
    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : state_(std::move(other.state_)), next_(other.next_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        BroadcastReceiver moved(std::move(other));
        std::swap(state_, moved.state_);
        std::swap(next_, moved.next_);
        return *this;
    }
    ~BroadcastReceiver() {
        if (state_) {
            std::lock_guard held(state_->mutex);
            --state_->receivers;
        }
    }

    // The next value; Lagged with the number of values missed, after which reading resumes at
    // the oldest value held; Closed once every sender is gone and every value was read.
    // A cancelled wait ends with operation_aborted and leaves the receiver where it was.
    boost::asio::awaitable<std::expected<T, AsyncError>> recv() {
        std::unique_lock held(state_->mutex);
        for (;;) {
            if (auto outcome = take()) {
                co_return std::move(*outcome);
            }
            co_await state_->receivers_waiting.wait(held);
            held.lock();
        }
    }

  private:
    friend class BroadcastSender<T>;

    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state)
        : state_(std::move(state)) {
        std::lock_guard held(state_->mutex);
        ++state_->receivers;
        next_ = state_->sent;
    }

    // Called with the mutex held; nothing when the receiver has to wait.
    std::optional<std::expected<T, AsyncError>> take() {
        auto& state = *state_;
        if (next_ < state.oldest_held()) {
            std::uint64_t skipped = state.oldest_held() - next_;
            next_ = state.oldest_held();
            return std::unexpected(async_error::Lagged{skipped});
        }
        if (next_ < state.sent) {
            return *state.ring[next_++ % state.ring.size()];
        }
        if (state.senders == 0) {
            return std::unexpected(async_error::Closed{});
        }
        return std::nullopt;
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::uint64_t next_ = 0;
};

template <typename T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
    BroadcastSender<T> sender(capacity);
    auto receiver = sender.subscribe();
    return {std::move(sender), std::move(receiver)};
}

}  // namespace talyx::runtime::async
