// Chat traffic from peers: the community judges what the sender's allowance lets through, and
// only what it took goes on.

#include <talyx/node/network/network_service.hpp>
#include <talyx/runtime/log.hpp>

#include "service_tables.hpp"

namespace talyx::node::network {

namespace {

using boost::asio::awaitable;
using Reply = std::expected<std::optional<NetworkMessage>, ServiceError>;

// Whether the sender's allowance, and for a chat line the node's, lets the message be judged.
bool within_allowance(runtime::Locked<RelayAllowances>& allowances, PeerId sender,
                      RelayAllowances::Kind kind, RelayAllowances::TimePoint now) {
    // The temporary guard from lock() lasts only to the end of this statement, so the logging
    // below does not hold the allowances.
    auto refusal = allowances.lock()->take(sender, kind, now);
    if (!refusal) {
        return true;
    }
    // A refusal is logged only when it carries a report, which holds the count of dropped
    // messages; node_wide selects the line that names no peer. Without a report the refusal is
    // silent.
    if (refusal->report && refusal->node_wide) {
        TALYX_WARN(kServiceTarget, "CHAT_ALLOWANCE_SPENT: dropped={} chat lines from all peers",
                   *refusal->report);
    } else if (refusal->report) {
        TALYX_WARN(kServiceTarget, "RELAY_ALLOWANCE_SPENT: peer={}, dropped={}", to_string(sender),
                   *refusal->report);
    }
    return false;
}

// The sender as the community charges its votes and claims; nothing once it is gone.
awaitable<std::optional<community::PeerSource>> source_of(PeerManager& peers, PeerId sender) {
    // The address is read at this moment, so a peer removed while its message was being handled
    // yields nullopt, and both callers then drop its vote or claim.
    const auto peer = co_await peers.get_peer(sender);
    if (!peer) {
        co_return std::nullopt;
    }
    co_return community::PeerSource{sender, peer->address.ip};
}

}  // namespace

// The allowance is spent before the community looks at the line, so a line it turns down costs the
// sender too. Each path returns an empty reply, so the sender is not told the outcome.
awaitable<Reply> NetworkService::on_chat_message(ChatMessagePayload payload, PeerId sender) {
    if (!within_allowance(tables_->relay_allowances, sender, RelayAllowances::Kind::chat_line,
                          clock_())) {
        co_return Reply{};
    }
    if (co_await community_->accept_message(payload)) {
        (void)co_await peers_.broadcast_except(sender, message::ChatMessage{std::move(payload)});
    }
    co_return Reply{};
}

awaitable<Reply> NetworkService::on_chat_ban(ChatBanPayload vote, PeerId sender) {
    if (!within_allowance(tables_->relay_allowances, sender, RelayAllowances::Kind::vote_or_claim,
                          clock_())) {
        co_return Reply{};
    }
    const auto source = co_await source_of(peers_, sender);
    // The check on source comes first, so a vote without one is neither judged nor relayed. The
    // vote is moved only after the judgement, which still needs it whole.
    if (source && co_await community_->handle_ban_vote(vote, source)) {
        (void)co_await peers_.broadcast_except(sender, message::ChatBan{std::move(vote)});
    }
    co_return Reply{};
}

awaitable<Reply> NetworkService::on_username_announce(UsernameAnnouncePayload claim,
                                                      PeerId sender) {
    // Claims are charged under the same kind as ban votes, not one of their own.
    if (!within_allowance(tables_->relay_allowances, sender, RelayAllowances::Kind::vote_or_claim,
                          clock_())) {
        co_return Reply{};
    }
    const auto source = co_await source_of(peers_, sender);
    if (source && co_await community_->handle_username_announce(claim, *source)) {
        (void)co_await peers_.broadcast_except(sender, message::UsernameAnnounce{std::move(claim)});
    }
    co_return Reply{};
}

}  // namespace talyx::node::network
