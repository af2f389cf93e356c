#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <talyx/node/community/community_service.hpp>
#include <talyx/runtime/async/broadcast.hpp>
#include <talyx/runtime/async/rw_lock.hpp>

#include "community/ban_table.hpp"
#include "community/ban_votes.hpp"
#include "community/claim_allowance.hpp"
#include "community/seen_nonces.hpp"

namespace talyx::node::community {

inline constexpr std::string_view kCommunityTarget = "talyx_node::community";

// Who holds each username. A name stays with its first address for the life of the node.
struct UsernameOwners {
    explicit UsernameOwners(const CommunityLimits& limits)
        : allowance(limits, CommunityService::kClaimAllowanceWindow) {}

    std::unordered_map<std::string, std::string> addresses;
    ClaimAllowance allowance;
    // When a claim last found the directory full and said so.
    std::optional<Instant> full_warned_at;
};

// Each part behind its own lock. Locks are taken in the order seen_nonces, bans, messages (never
// two of them at once in accept_message), ban_votes before bans, bans before messages, and
// username_by_address before address_by_username.
struct CommunityService::Parts {
    explicit Parts(const CommunityLimits& limits)
        : seen_nonces(limits.seen_nonces),
          ban_votes(limits.vote_targets, limits.vote_targets_per_peer, kVoteWindow),
          bans(limits.bans),
          address_by_username(limits),
          new_messages(runtime::async::broadcast_channel<network::ChatMessagePayload>(
                           kNewMessageChannelCapacity)
                           .first) {}

    runtime::async::RwLock<std::deque<StoredChatMessage>> messages;
    runtime::async::RwLock<SeenNonces> seen_nonces;
    runtime::async::RwLock<BanVotes> ban_votes;
    runtime::async::RwLock<BanTable> bans;
    runtime::async::RwLock<std::unordered_map<std::string, std::string>> username_by_address;
    runtime::async::RwLock<UsernameOwners> address_by_username;
    // Its first receiver is dropped at once: a send without a subscriber keeps nothing.
    runtime::async::BroadcastSender<network::ChatMessagePayload> new_messages;
};

// A peer's text as a log line shows it: control characters escaped.
std::string shown(std::string_view text);
// The leading bytes of an address that some events print, never cutting a character.
std::string shown_prefix(std::string_view address);

}  // namespace talyx::node::community
