#include "community/ban_votes.hpp"

#include <algorithm>

namespace talyx::node::community {

std::optional<std::size_t> BanVotes::cast(const std::string& target, std::string voter,
                                          VoteSource source, Instant now) {
    expire(now);
    auto list = lists_.find(target);
    if (list == lists_.end()) {
        if (lists_.size() >= max_targets_) {
            return std::nullopt;
        }
        list = lists_.emplace(target, std::deque<BanVote>{}).first;
    }
    auto& votes = list->second;
    // One connection is one voter, whatever voter texts it sends.
    const bool repeated = std::ranges::any_of(votes, [&](const BanVote& vote) {
        return vote.voter_address == voter || (source && vote.source == source);
    });
    if (repeated) {
        return std::nullopt;
    }
    votes.push_back(BanVote{std::move(voter), now, source});
    order_.emplace_back(now, target);
    return votes.size();
}

void BanVotes::expire(Instant now) {
    while (!order_.empty() && now - order_.front().first >= window_) {
        auto list = lists_.find(order_.front().second);
        if (list != lists_.end()) {
            list->second.pop_front();
            if (list->second.empty()) {
                lists_.erase(list);
            }
        }
        order_.pop_front();
    }
}

}  // namespace talyx::node::community
