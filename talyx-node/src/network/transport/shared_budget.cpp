#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include <talyx/node/network/shared_budget.hpp>
#include <talyx/runtime/async/channel.hpp>

namespace talyx::node::network {

struct SharedBudget::Waiter {
    explicit Waiter(const boost::asio::any_io_executor& executor) : woken(executor, 1) {}
    runtime::async::Channel<bool> woken;
};

template <typename Fits, typename Then>
boost::asio::awaitable<void> SharedBudget::wait_until(Fits fits, Then then) {
    const auto executor = co_await boost::asio::this_coro::executor;
    while (true) {
        auto waiter = std::make_shared<Waiter>(executor);
        {
            std::lock_guard lock(mutex_);
            if (fits()) {
                then();
                co_return;
            }
            // Registered under the same hold as the test, so a give-back after it wakes us.
            waiters_.push_back(waiter);
        }
        (void)co_await runtime::async::receive(waiter->woken);
    }
}

bool SharedBudget::try_take(std::size_t amount) {
    std::lock_guard lock(mutex_);
    if (used_ > 0 && used_ + amount > limit_) {
        return false;
    }
    used_ += amount;
    return true;
}

boost::asio::awaitable<void> SharedBudget::take(std::size_t amount) {
    co_await wait_until([&] { return used_ == 0 || used_ + amount <= limit_; },
                        [&] { used_ += amount; });
}

boost::asio::awaitable<void> SharedBudget::wait_for_room() {
    co_await wait_until([&] { return used_ < limit_; }, [] {});
}

void SharedBudget::charge(std::size_t amount) {
    std::lock_guard lock(mutex_);
    used_ += amount;
}

void SharedBudget::give_back(std::size_t amount) {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
        std::lock_guard lock(mutex_);
        used_ -= std::min(amount, used_);
        woken.swap(waiters_);
    }
    // Every waiter tests again; those that still do not fit register anew.
    for (const auto& waiter : woken) {
        (void)runtime::async::send_now(waiter->woken, true);
    }
}

std::size_t SharedBudget::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

}  // namespace talyx::node::network
