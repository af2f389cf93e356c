#include "p2p/message_handler.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/runtime/log.hpp>

namespace talyx::cli::p2p {

using namespace node::network;

namespace {

// Messages handled with a storage read per item they carry.
bool reads_storage(const NetworkMessage& message) {
    return std::holds_alternative<message::GetHeaders>(message) ||
           std::holds_alternative<message::Headers>(message) ||
           std::holds_alternative<message::GetData>(message) ||
           std::holds_alternative<message::GetBlock>(message);
}

}  // namespace

HandlerSlots::HandlerSlots(const boost::asio::any_io_executor& executor, std::size_t count)
    : taken_(executor, count) {}

boost::asio::awaitable<void> HandlerSlots::acquire() {
    co_await taken_.async_send(boost::system::error_code{}, true, boost::asio::use_awaitable);
}

void HandlerSlots::release() {
    taken_.try_receive([](boost::system::error_code, bool) {});
}

boost::asio::awaitable<void> message_handler_task(NetworkMessage message, SocketAddress peer,
                                                  ServiceHandle service, PeerManager peers,
                                                  PeerId id, std::shared_ptr<HandlerSlots> slots) {
    struct SlotRelease {
        HandlerSlots& slots;
        ~SlotRelease() { slots.release(); }
    } slot_release{*slots};
    // A new task starts on the reader's thread; storage reads are left to another one so that
    // the reader takes the peer's next frames meanwhile.
    if (reads_storage(message)) {
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
    }
    auto handled = co_await service->handle_message(std::move(message), id);
    if (!handled) {
        TALYX_ERROR("talyx_node::p2p", "MESSAGE_HANDLER_ERROR: peer={}, error={}", to_string(peer),
                    handled.error().message());
        co_return;
    }
    if (!*handled) {
        co_return;
    }
    auto sent = co_await peers.send_to_peer(id, std::move(**handled));
    if (!sent) {
        // A reply to a peer that has left meanwhile (let go, or the node is stopping) is no
        // failure.
        const bool peer_left = sent.error().is<network_error::PeerNotFound>() ||
                               sent.error().is<network_error::PeerNotReady>();
        const auto level = peer_left ? runtime::log::Level::debug : runtime::log::Level::error;
        TALYX_EVENT(level, "talyx_node::p2p", "RESPONSE_SEND_ERROR: peer={}, error={}",
                    to_string(peer), sent.error().message());
    }
}

}  // namespace talyx::cli::p2p
