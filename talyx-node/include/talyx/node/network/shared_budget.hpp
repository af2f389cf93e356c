#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace talyx::node::network {

// An amount (bytes, messages) that tasks on any thread take from and give back. A task that
// finds too little left waits, without holding a thread, until others give some back.
class SharedBudget {
  public:
    explicit SharedBudget(std::size_t limit) : limit_(limit) {}
    SharedBudget(const SharedBudget&) = delete;
    SharedBudget& operator=(const SharedBudget&) = delete;

    // Takes `amount` when it fits; an amount larger than the whole budget fits an unused one.
    bool try_take(std::size_t amount);
    // Waits until `amount` fits, then takes it.
    boost::asio::awaitable<void> take(std::size_t amount);
    // Waits until less than the whole budget is in use.
    boost::asio::awaitable<void> wait_for_room();
    // Takes `amount` whether it fits or not: for what is already held.
    void charge(std::size_t amount);
    void give_back(std::size_t amount);

    std::size_t used() const;
    std::size_t limit() const { return limit_; }

  private:
    struct Waiter;

    // Waits until `fits` holds under the lock, running `then` under the same hold.
    template <typename Fits, typename Then>
    boost::asio::awaitable<void> wait_until(Fits fits, Then then);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::size_t used_ = 0;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace talyx::node::network
