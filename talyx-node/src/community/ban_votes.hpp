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
    // The connection it came over, and the subnet of its address; this node's own votes have
    // neither connection nor subnet.
    std::optional<network::PeerId> peer;
    std::string subnet;
};

// How many vote targets each key holds; a key holding none has no entry.
template <typename Key>
class Holdings {
  public:
    std::size_t of(const Key& key) const {
        const auto held = counts_.find(key);
        return held == counts_.end() ? 0 : held->second;
    }
    void add(const Key& key) { ++counts_[key]; }
    void remove(const Key& key) {
        const auto held = counts_.find(key);
        if (held != counts_.end() && --held->second == 0) {
            counts_.erase(held);
        }
    }

  private:
    std::unordered_map<Key, std::size_t> counts_;
};

// The votes of the last minute per target. A target whose votes have all expired is gone.
// Each target is held by the connection and subnet of its oldest vote. A connection may open
// new targets only while it holds fewer than its share, so that a flood of made-up targets from
// one connection fills only that share. A full table makes room by dropping, among the targets
// of its oldest votes, one whose votes all came from one subnet, that subnet holding the most,
// so that connections coming back anew for fresh shares crowd out their own subnet first.
class BanVotes {
  public:
    static constexpr std::size_t kRoomSearchVotes = 256;

    BanVotes(std::size_t max_targets, std::size_t targets_per_peer, std::chrono::nanoseconds window)
        : max_targets_(max_targets), targets_per_peer_(targets_per_peer), window_(window) {}

    // Counts the vote and gives the target's number of live votes; nothing when the voter, or
    // the peer connection, already voted on the target within the window, or when a new target
    // finds no room. `now` must not go back between calls.
    std::optional<std::size_t> cast(const std::string& target, std::string voter,
                                    const VoteSource& source, Instant now);

    std::size_t target_count() const { return lists_.size(); }

  private:
    void expire(Instant now);
    bool make_room();
    void hold(const BanVote& oldest);
    void let_go(const BanVote& oldest);

    std::size_t max_targets_;
    std::size_t targets_per_peer_;
    std::chrono::nanoseconds window_;
    std::unordered_map<std::string, std::deque<BanVote>> lists_;
    // Every live vote's target in the order cast, which is also each list's order.
    std::deque<std::pair<Instant, std::string>> order_;
    Holdings<std::optional<network::PeerId>> by_peer_;
    Holdings<std::string> by_subnet_;
};

}  // namespace talyx::node::community
