#include <algorithm>

#include <talyx/node/network/address_allowance.hpp>

namespace talyx::node::network {

AddressAllowance::AddressAllowance(Clock clock)
    : clock_(std::move(clock)), refilled_at_(clock_()) {}

bool AddressAllowance::take(std::size_t count) {
    const auto now = clock_();
    const auto gained = static_cast<std::size_t>((now - refilled_at_) / kRefillPeriod);
    if (left_ + gained >= kBurst) {
        left_ = kBurst;
        refilled_at_ = now;
    } else {
        left_ += gained;
        refilled_at_ += kRefillPeriod * gained;
    }
    const std::size_t cost = std::max<std::size_t>(count, 1);
    if (cost > left_) {
        return false;
    }
    left_ -= cost;
    return true;
}

}  // namespace talyx::node::network
