#include <algorithm>

#include <talyx/node/network/disconnect_history.hpp>

namespace talyx::node::network {

bool DisconnectHistory::disconnected(const IpAddress& ip, TimePoint now) {
    std::deque<TimePoint>& history = history_of(ip, now);
    history.push_back(now);
    while (now - history.front() >= kWindow) {
        history.pop_front();
    }
    if (history.size() < kDisconnectsBeforeBan) {
        return false;
    }
    disconnects_.erase(ip);
    return true;
}

std::deque<DisconnectHistory::TimePoint>& DisconnectHistory::history_of(const IpAddress& ip,
                                                                        TimePoint now) {
    if (!disconnects_.contains(ip) && disconnects_.size() >= kMaxAddresses) {
        std::erase_if(disconnects_,
                      [&](const auto& entry) { return now - entry.second.back() >= kWindow; });
        if (disconnects_.size() >= kMaxAddresses) {
            disconnects_.erase(std::ranges::min_element(
                disconnects_, {}, [](const auto& entry) { return entry.second.back(); }));
        }
    }
    return disconnects_[ip];
}

}  // namespace talyx::node::network
