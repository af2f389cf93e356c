#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <talyx/node/community/community_service.hpp>

namespace talyx::node::community {

struct BanVote {
    std::string voter_address;
    Instant cast_at;
    VoteSource source;
};

// The votes of the last minute per target. A target whose votes have all expired is gone.
class BanVotes {
  public:
    BanVotes(std::size_t max_targets, std::chrono::nanoseconds window)
        : max_targets_(max_targets), window_(window) {}

    // Counts the vote and gives the target's number of live votes; nothing when the voter, or
    // the peer connection, already voted on the target within the window, or when a new target
    // finds no room. `now` must not go back between calls.
    std::optional<std::size_t> cast(const std::string& target, std::string voter, VoteSource source,
                                    Instant now);

    std::size_t target_count() const { return lists_.size(); }

  private:
    void expire(Instant now);

    std::size_t max_targets_;
    std::chrono::nanoseconds window_;
    std::unordered_map<std::string, std::deque<BanVote>> lists_;
    // Every live vote's target in the order cast, which is also each list's order.
    std::deque<std::pair<Instant, std::string>> order_;
};

}  // namespace talyx::node::community
