/*
 * Charges batches of addresses to a bucket whose rate is one address per kRefillPeriod.
 */
#include <algorithm>
#include <chrono>

#include <talyx/node/network/address_allowance.hpp>

namespace talyx::node::network {

namespace {

constexpr double kAddressesPerSecond =
    1.0 / std::chrono::duration<double>(AddressAllowance::kRefillPeriod).count();

}  // namespace

// bucket_ starts from clock_(), so clock_ must be declared before it.
AddressAllowance::AddressAllowance(Clock clock)
    : clock_(std::move(clock)), bucket_(kAddressesPerSecond, kBurst, clock_()) {}

// An empty batch still costs one.
bool AddressAllowance::take(std::size_t count) {
    return bucket_.try_take(clock_(), static_cast<double>(std::max<std::size_t>(count, 1)));
}

}  // namespace talyx::node::network
