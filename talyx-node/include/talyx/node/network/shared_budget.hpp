#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

namespace talyx::node::network {

// An amount (bytes, messages, busy threads) that tasks on any thread take from and give back. A
// task that finds too little left waits, without holding a thread. What is given back goes to the
// waiters in the order they came, to each that it fits, so a small amount passes a large one that
// must wait for more, and no waiter wakes for nothing.
class SharedBudget {
  public:
    // What hold() took, given back when it goes.
    class Held {
      public:
        Held() = default;
        Held(Held&& other) noexcept;
        Held& operator=(Held&& other) noexcept;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { give_back(); }

      private:
        friend class SharedBudget;
        Held(SharedBudget& budget, std::size_t amount) : budget_(&budget), amount_(amount) {}
        void give_back();

        SharedBudget* budget_ = nullptr;
        std::size_t amount_ = 0;
    };

    explicit SharedBudget(std::size_t limit) : limit_(limit) {}
    SharedBudget(const SharedBudget&) = delete;
    SharedBudget& operator=(const SharedBudget&) = delete;

    // Takes `amount` when it fits; an amount larger than the whole budget fits an unused one.
    bool try_take(std::size_t amount);
    // Waits until `amount` fits, then takes it. A wait that is abandoned takes nothing.
    boost::asio::awaitable<void> take(std::size_t amount);
    // The same, given back when the result goes.
    boost::asio::awaitable<Held> hold(std::size_t amount);
    // Waits until less than the whole budget is in use.
    boost::asio::awaitable<void> wait_for_room();
    // Takes `amount` whether it fits or not: for what is already held.
    void charge(std::size_t amount);
    void give_back(std::size_t amount);

    std::size_t used() const;
    std::size_t limit() const { return limit_; }

  private:
    struct Waiter;

    boost::asio::awaitable<void> wait(std::size_t amount, bool takes);
    // Under `mutex_`.
    bool fits(std::size_t amount, bool takes) const;
    // Under `mutex_`: hands the room there is to the waiters it fits, oldest first, and returns
    // them to be woken once the lock is let go.
    std::list<std::shared_ptr<Waiter>> grant();
    // For a wait that ends before it is woken: leaves the line, or gives back what it was granted.
    void abandon(const std::shared_ptr<Waiter>& waiter);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::size_t used_ = 0;
    std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace talyx::node::network
