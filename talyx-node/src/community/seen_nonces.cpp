/*
 * Recognises repeated nonces with a set for lookup and a queue for age, which hold the same
 * nonces.
 */
#include "community/seen_nonces.hpp"

namespace talyx::node::community {

bool SeenNonces::record(std::uint64_t nonce, Instant now, std::chrono::nanoseconds lifetime) {
    while (!order_.empty() && now - order_.front().first >= lifetime) {
        forget_oldest();
    }
    if (held_.contains(nonce)) {
        // A repeat does not renew the nonce's time.
        return false;
    }
    // With a capacity of zero the newest nonce is still kept.
    while (!order_.empty() && order_.size() >= capacity_) {
        forget_oldest();
    }
    held_.insert(nonce);
    order_.emplace_back(now, nonce);
    return true;
}

void SeenNonces::forget_oldest() {
    held_.erase(order_.front().second);
    order_.pop_front();
}

}  // namespace talyx::node::community
