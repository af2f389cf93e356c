// Chat traffic from peers: the community judges it, and only what it took goes on.

#include <talyx/node/network/network_service.hpp>

namespace talyx::node::network {

namespace {

using boost::asio::awaitable;
using Reply = std::expected<std::optional<NetworkMessage>, ServiceError>;

}  // namespace

awaitable<Reply> NetworkService::on_chat_message(ChatMessagePayload payload, PeerId sender) {
    if (co_await community_->accept_message(payload)) {
        (void)co_await peers_.broadcast_except(sender, message::ChatMessage{std::move(payload)});
    }
    co_return Reply{};
}

awaitable<Reply> NetworkService::on_chat_ban(ChatBanPayload vote, PeerId sender) {
    if (co_await community_->handle_ban_vote(vote, sender)) {
        (void)co_await peers_.broadcast_except(sender, message::ChatBan{std::move(vote)});
    }
    co_return Reply{};
}

awaitable<Reply> NetworkService::on_username_announce(UsernameAnnouncePayload claim,
                                                      PeerId sender) {
    if (co_await community_->handle_username_announce(claim)) {
        (void)co_await peers_.broadcast_except(sender, message::UsernameAnnounce{std::move(claim)});
    }
    co_return Reply{};
}

}  // namespace talyx::node::network
