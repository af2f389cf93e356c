/*
 * Counts open streams in total and per address, and ties each count to an admission object.
 * Acquiring checks both bounds and raises both counts in one locked step; the admission then keeps
 * the limiter alive, and its destructor lowers the counts again.
 */
#include "ws/limiter.hpp"

namespace talyx::rpc::ws {

WsAdmission::WsAdmission(std::shared_ptr<WsConnectionLimiter> limiter,
                         boost::asio::ip::address client)
    : limiter_(std::move(limiter)), client_(client) {}

// After the swaps `moved` holds the admission this object had before, and its destructor releases
// it. Assigning an object to itself swaps everything back and releases nothing.
WsAdmission& WsAdmission::operator=(WsAdmission&& other) noexcept {
    WsAdmission moved(std::move(other));
    std::swap(limiter_, moved.limiter_);
    std::swap(client_, moved.client_);
    return *this;
}

WsAdmission::~WsAdmission() {
    // A moved-from admission has no limiter and so releases nothing.
    if (limiter_) {
        limiter_->release(client_);
    }
}

std::shared_ptr<WsConnectionLimiter> WsConnectionLimiter::create(std::size_t max_total,
                                                                 std::size_t max_per_ip) {
    // std::make_shared cannot reach the private constructor.
    return std::shared_ptr<WsConnectionLimiter>(new WsConnectionLimiter(max_total, max_per_ip));
}

WsConnectionLimiter::WsConnectionLimiter(std::size_t max_total, std::size_t max_per_ip)
    : max_total_(max_total), max_per_ip_(max_per_ip) {}

std::optional<WsAdmission> WsConnectionLimiter::try_acquire(
    const boost::asio::ip::address& client) {
    {
        std::lock_guard held(mutex_);
        if (total_ >= max_total_) {
            return std::nullopt;
        }
        auto found = per_ip_.find(client);
        const std::size_t holding = found == per_ip_.end() ? 0 : found->second;
        // With a bound of 5, a sixth stream finds 5 held and is refused before either count has
        // changed.
        if (holding >= max_per_ip_) {
            return std::nullopt;
        }
        ++total_;
        per_ip_[client] = holding + 1;
    }
    // shared_from_this() needs a limiter owned by a shared_ptr, which create() ensures.
    return WsAdmission(shared_from_this(), client);
}

void WsConnectionLimiter::release(const boost::asio::ip::address& client) {
    std::lock_guard held(mutex_);
    if (total_ > 0) {
        --total_;
    }
    auto found = per_ip_.find(client);
    if (found == per_ip_.end()) {
        return;
    }
    // The last admission takes the entry with it, so the map does not grow with every address ever
    // seen.
    if (found->second <= 1) {
        per_ip_.erase(found);
    } else {
        --found->second;
    }
}

std::size_t WsConnectionLimiter::total() const {
    std::lock_guard held(mutex_);
    return total_;
}

std::size_t WsConnectionLimiter::held_by(const boost::asio::ip::address& client) const {
    std::lock_guard held(mutex_);
    auto found = per_ip_.find(client);
    return found == per_ip_.end() ? 0 : found->second;
}

}  // namespace talyx::rpc::ws
