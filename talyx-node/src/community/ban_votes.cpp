/*
 * Collects votes per target in lists, with one queue over all targets in the order cast that
 * drives both expiry and eviction. The holdings count each target once, under the connection and
 * subnet of its list's front vote, so every change of a front must pass through hold and let_go.
 */
#include "community/ban_votes.hpp"

#include <algorithm>

#include <talyx/node/network/peer_manager.hpp>

namespace talyx::node::community {

std::optional<std::size_t> BanVotes::cast(const std::string& target, std::string voter,
                                          const VoteSource& source, Instant now) {
    expire(now);
    BanVote vote{std::move(voter), now, std::nullopt, {}};
    if (source) {
        vote.peer = source->peer;
        vote.subnet = network::peer_subnet_key(source->ip);
    }
    auto list = lists_.find(target);
    if (list == lists_.end()) {
        // The connection's share is tested first, so a connection past it cannot cause an
        // eviction.
        if (by_peer_.of(vote.peer) >= targets_per_peer_ ||
            (lists_.size() >= max_targets_ && !make_room())) {
            return std::nullopt;
        }
        list = lists_.emplace(target, std::deque<BanVote>{}).first;
        // The list is still empty, so this vote becomes its oldest. It cannot be refused as
        // repeated below, and no empty list stays behind.
        hold(vote);
    }
    auto& votes = list->second;
    // One connection is one voter, whatever voter texts it sends.
    const bool repeated = std::ranges::any_of(votes, [&](const BanVote& cast) {
        // Votes without a connection are compared by voter text alone; otherwise two absent peers
        // would count as equal.
        return cast.voter_address == vote.voter_address || (vote.peer && cast.peer == vote.peer);
    });
    if (repeated) {
        return std::nullopt;
    }
    votes.push_back(std::move(vote));
    order_.emplace_back(now, target);
    return votes.size();
}

void BanVotes::expire(Instant now) {
    while (!order_.empty() && now - order_.front().first >= window_) {
        // The queue's front always belongs to the front vote of its target's list, so both can be
        // popped together.
        auto list = lists_.find(order_.front().second);
        order_.pop_front();
        auto& votes = list->second;
        let_go(votes.front());
        votes.pop_front();
        if (votes.empty()) {
            lists_.erase(list);
        } else {
            // The target passes to the next oldest vote: if A opened it and B voted second, A's
            // share is freed and B's is charged.
            hold(votes.front());
        }
    }
}

bool BanVotes::make_room() {
    // Only the oldest votes are looked at, so that a flood cannot make every vote a walk through
    // the whole table.
    const auto searched =
        order_.begin() + static_cast<std::ptrdiff_t>(std::min(order_.size(), kRoomSearchVotes));
    auto chosen = searched;
    std::size_t heaviest = 0;
    for (auto entry = order_.begin(); entry != searched; ++entry) {
        const auto& votes = lists_.find(entry->second)->second;
        const std::string& subnet = votes.front().subnet;
        const bool one_subnet =
            std::ranges::all_of(votes, [&](const BanVote& vote) { return vote.subnet == subnet; });
        // Strictly greater, so among equals the target met first, with the older vote, is dropped.
        if (one_subnet && by_subnet_.of(subnet) > heaviest) {
            chosen = entry;
            heaviest = by_subnet_.of(subnet);
        }
    }
    if (chosen == searched) {
        return false;
    }
    const auto list = lists_.find(chosen->second);
    let_go(list->second.front());
    // Its votes' entries start here and are mostly near the front, where taking them out is cheap.
    std::size_t left = list->second.size();
    // Compares with the list's key, since erasing from the queue invalidates references into it.
    // Counting down ends the walk at the target's last vote.
    for (auto entry = chosen; left > 0;) {
        if (entry->second == list->first) {
            entry = order_.erase(entry);
            --left;
        } else {
            ++entry;
        }
    }
    lists_.erase(list);
    return true;
}

void BanVotes::hold(const BanVote& oldest) {
    by_peer_.add(oldest.peer);
    by_subnet_.add(oldest.subnet);
}

void BanVotes::let_go(const BanVote& oldest) {
    by_peer_.remove(oldest.peer);
    by_subnet_.remove(oldest.subnet);
}

}  // namespace talyx::node::community
