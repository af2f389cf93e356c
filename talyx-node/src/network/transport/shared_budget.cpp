/*
 * Shares a limited amount among coroutines, which wait in a list when it does not fit. The used
 * amount and the list change only under one mutex. Whoever gives room back also books it for the
 * waiters it now fits, then wakes them after unlocking.
 */
#include <algorithm>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include <talyx/node/network/shared_budget.hpp>
#include <talyx/runtime/async/channel.hpp>

namespace talyx::node::network {

struct SharedBudget::Waiter {
    // Room for one wake, so a wake sent before the waiter starts receiving is kept.
    Waiter(const boost::asio::any_io_executor& executor, std::size_t amount, bool takes)
        : woken(executor, 1), amount(amount), takes(takes) {}
    runtime::async::Channel<bool> woken;
    std::size_t amount;
    bool takes;
    // Set under the budget's lock once the waiter's room is granted.
    bool granted = false;
};

// The null budget makes the moved-from object inert, so the amount is given back once.
SharedBudget::Held::Held(Held&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), amount_(other.amount_) {}

SharedBudget::Held& SharedBudget::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        give_back();
        budget_ = std::exchange(other.budget_, nullptr);
        amount_ = other.amount_;
    }
    return *this;
}

void SharedBudget::Held::give_back() {
    if (budget_ != nullptr) {
        std::exchange(budget_, nullptr)->give_back(amount_);
    }
}

bool SharedBudget::fits(std::size_t amount, bool takes) const {
    if (!takes) {
        return used_ < limit_;
    }
    // An amount above the limit is let in when nothing else is held; otherwise it would wait
    // forever.
    return used_ == 0 || used_ + amount <= limit_;
}

std::list<std::shared_ptr<SharedBudget::Waiter>> SharedBudget::grant() {
    std::list<std::shared_ptr<Waiter>> granted;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        Waiter& waiter = **it;
        // A waiter that does not fit is passed over, not waited for: at limit 100 with 60 used, a
        // request for 50 stays while a later one for 30 is granted.
        if (!fits(waiter.amount, waiter.takes)) {
            ++it;
            continue;
        }
        if (waiter.takes) {
            used_ += waiter.amount;
        }
        waiter.granted = true;
        // Taken before the splice, which moves the node into the other list.
        auto next = std::next(it);
        granted.splice(granted.end(), waiters_, it);
        it = next;
    }
    return granted;
}

void SharedBudget::abandon(const std::shared_ptr<Waiter>& waiter) {
    std::list<std::shared_ptr<Waiter>> granted;
    {
        std::lock_guard lock(mutex_);
        // Not granted means nothing was booked, so leaving the list is enough. Otherwise the
        // booked room is returned and offered to the next waiters.
        if (!waiter->granted) {
            waiters_.remove(waiter);
            return;
        }
        if (!waiter->takes) {
            return;
        }
        used_ -= std::min(waiter->amount, used_);
        granted = grant();
    }
    for (const auto& next : granted) {
        (void)runtime::async::send_now(next->woken, true);
    }
}

boost::asio::awaitable<void> SharedBudget::wait(std::size_t amount, bool takes) {
    auto waiter =
        std::make_shared<Waiter>(co_await boost::asio::this_coro::executor, amount, takes);
    {
        std::lock_guard lock(mutex_);
        // A newcomer that fits goes ahead without queueing behind those that do not.
        if (fits(amount, takes)) {
            if (takes) {
                used_ += amount;
            }
            co_return;
        }
        waiters_.push_back(waiter);
    }
    // Whoever grants the room takes it for us; a wait abandoned before it resumes hands it on.
    struct Waiting {
        SharedBudget& budget;
        const std::shared_ptr<Waiter>& waiter;
        bool woken = false;
        // Also runs when the suspended coroutine is destroyed, so a cancelled wait neither stays
        // listed nor keeps room.
        ~Waiting() {
            if (!woken) {
                budget.abandon(waiter);
            }
        }
    } waiting{*this, waiter};
    // A wake without the room (an interrupted receive) waits on.
    while (true) {
        (void)co_await runtime::async::receive(waiter->woken);
        // The lock lasts for one pass only and is released before the next receive.
        std::lock_guard lock(mutex_);
        if (waiter->granted) {
            break;
        }
    }
    waiting.woken = true;
}

// Never queues, so it suits callers that would rather give up than wait.
bool SharedBudget::try_take(std::size_t amount) {
    std::lock_guard lock(mutex_);
    if (!fits(amount, true)) {
        return false;
    }
    used_ += amount;
    return true;
}

boost::asio::awaitable<void> SharedBudget::take(std::size_t amount) {
    co_await wait(amount, true);
}

boost::asio::awaitable<SharedBudget::Held> SharedBudget::hold(std::size_t amount) {
    co_await wait(amount, true);
    co_return Held(*this, amount);
}

boost::asio::awaitable<void> SharedBudget::wait_for_room() {
    co_await wait(0, false);
}

// Books without checking the limit, so usage may exceed it; others then wait until enough is given
// back.
void SharedBudget::charge(std::size_t amount) {
    std::lock_guard lock(mutex_);
    used_ += amount;
}

void SharedBudget::give_back(std::size_t amount) {
    std::list<std::shared_ptr<Waiter>> granted;
    {
        std::lock_guard lock(mutex_);
        // Clamped because the unsigned count would wrap round to a huge value.
        used_ -= std::min(amount, used_);
        granted = grant();
    }
    for (const auto& waiter : granted) {
        (void)runtime::async::send_now(waiter->woken, true);
    }
}

std::size_t SharedBudget::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

}  // namespace talyx::node::network
