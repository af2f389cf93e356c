// Ban votes and the bans they decide.

#include <talyx/node/community/text_filter.hpp>
#include <talyx/runtime/log.hpp>

#include "community/service_parts.hpp"

namespace talyx::node::community {

namespace {

using boost::asio::awaitable;

// Bounds the size of each text before any of it is stored as a key or logged.
bool fits_caps(const network::ChatBanPayload& vote) {
    return vote.target_address.size() <= CommunityService::kMaxAddressBytes &&
           vote.voter_address.size() <= CommunityService::kMaxAddressBytes &&
           vote.reason.size() <= CommunityService::kMaxReasonBytes &&
           vote.signature.size() <= CommunityService::kMaxSignatureBytes;
}

}  // namespace

// Returns true only for a vote that was counted, whether or not it led to a ban; refused and
// repeated votes give false.
awaitable<bool> CommunityService::handle_ban_vote(network::ChatBanPayload vote, VoteSource source) {
    if (!fits_caps(vote)) {
        co_return false;
    }
    // Only this node votes under its moderator's name.
    if (source && vote.voter_address == local_moderator_id()) {
        co_return false;
    }
    if (vote.timestamp > wall_() + kMaxVoteFutureSkewSecs) {
        co_return false;
    }
    std::optional<std::size_t> count;
    Instant now;
    {
        // The scope ends before apply_ban, so the votes are not locked while the bans and messages
        // are.
        auto votes = co_await parts_->ban_votes.write();
        // Read under the lock, so that the votes are cast in the order of their instants.
        now = clock_();
        // The target is copied rather than moved because the ban and the log line still need it.
        count = votes->cast(vote.target_address, std::move(vote.voter_address), source, now);
    }
    if (!count) {
        co_return false;
    }
    // Votes beyond the needed number pass here too, and each moves the ban's end to a full
    // duration from its own instant.
    if (*count >= kBanConsensusVoters) {
        co_await apply_ban(vote.target_address, now + kBanDuration);
        TALYX_INFO(kCommunityTarget, "CHAT_BAN_CONSENSUS: target={} reason={}",
                   shown_prefix(vote.target_address), shown(vote.reason));
    }
    co_return true;
}

awaitable<void> CommunityService::apply_ban(const std::string& target, Instant until) {
    // The bans stay locked while the messages are taken, so code needing both must lock them in
    // this order.
    auto bans = co_await parts_->bans.write();
    bans->apply(target, until, clock_());
    auto messages = co_await parts_->messages.write();
    std::erase_if(*messages, [&](const StoredChatMessage& message) {
        return message.sender_address == target;
    });
}

awaitable<bool> CommunityService::is_banned(const std::string& address) {
    // Takes the write lock even for a lookup, because a ban that has run out is removed on the
    // way.
    auto bans = co_await parts_->bans.write();
    co_return bans->is_banned(address, clock_());
}

}  // namespace talyx::node::community
