/*
 * Admits or refuses requests by client address, keeping one table entry per address with two
 * counters and an optional ban. One mutex guards the table; evict_idle_locked expects its caller
 * to hold it, and check must not call evict_idle instead, since that would lock the same mutex
 * twice.
 */
#include "pipeline/rate_limiter.hpp"

#include "pipeline/loopback.hpp"

namespace talyx::rpc {

RateLimiter::RateLimiter(UnixClock clock, std::size_t max_clients)
    : clock_(std::move(clock)), max_clients_(max_clients) {}

bool RateLimiter::idle(const Entry& entry, std::uint64_t now) {
    const bool ban_over = !entry.ban_until || now >= *entry.ban_until;
    // Unsigned, so a clock that went back counts as a window that has passed.
    const bool window_over = now - entry.minute_window_start >= kMinuteWindow;
    return ban_over && window_over && now != entry.second_window_start;
}

std::size_t RateLimiter::evict_idle_locked(std::uint64_t now) {
    return std::erase_if(entries_, [now](const auto& item) { return idle(item.second, now); });
}

std::size_t RateLimiter::evict_idle() {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    return evict_idle_locked(now);
}

std::size_t RateLimiter::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::optional<std::string> RateLimiter::check(const boost::asio::ip::address& client,
                                              ClientSource source) {
    if (source == ClientSource::socket && is_loopback(client)) {
        return std::nullopt;
    }
    const auto address = without_ipv4_mapping(client);
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    auto found = entries_.find(address);
    if (found == entries_.end()) {
        if (entries_.size() >= max_clients_ && last_full_sweep_ != now) {
            last_full_sweep_ = now;
            evict_idle_locked(now);
        }
        // Only an address not yet in the table is turned away here, and no ban is recorded for it;
        // known clients go on being counted.
        if (entries_.size() >= max_clients_) {
            return "Rate limit exceeded (too many clients)";
        }
        found = entries_.emplace(address, Entry{std::nullopt, now, now}).first;
    }
    auto& entry = found->second;
    // Returns before the counters or the ban change, so requests made during a ban do not lengthen
    // it.
    if (entry.ban_until && now < *entry.ban_until) {
        return "IP is temporarily banned due to rate limit violation";
    }
    if (now != entry.second_window_start) {
        entry.second_count = 0;
        entry.second_window_start = now;
    }
    // The window is fixed, not sliding: one opened at 1000 counts up to 1059, and the first
    // request at 1060 or later opens the next.
    if (now - entry.minute_window_start >= kMinuteWindow) {
        entry.minute_count = 0;
        entry.minute_window_start = now;
    }
    if (entry.second_count >= kPerSecond) {
        // At second 1000 the eleventh request finds second_count at 10 and sets ban_until to 4600;
        // a request at 4599 is still refused, one at 4600 is admitted with fresh counters.
        entry.ban_until = now + kBanSeconds;
        return "Rate limit exceeded (per second)";
    }
    if (entry.minute_count >= kPerMinute) {
        entry.ban_until = now + kBanSeconds;
        return "Rate limit exceeded (per minute)";
    }
    ++entry.second_count;
    ++entry.minute_count;
    return std::nullopt;
}

}  // namespace talyx::rpc
