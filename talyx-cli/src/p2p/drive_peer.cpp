#include "p2p/drive_peer.hpp"

#include <cstddef>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/node/network/block_label.hpp>
#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/peer_text.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/debug.hpp>
#include <talyx/runtime/log.hpp>

#include "p2p/message_handler.hpp"
#include "p2p/outbound_writer.hpp"
#include "p2p/peer_lists.hpp"

namespace talyx::cli::p2p {

using namespace node::network;

namespace {

// Stops the writer however the driver leaves, so that it never outlives the peer's entry.
struct WriterStop {
    runtime::async::TaskHandle<void> task;
    ~WriterStop() { task.abort(); }
};

void log_inbound(const SocketAddress& peer, const NetworkMessage& message) {
    if (const auto* block = std::get_if<message::Block>(&message)) {
        auto label = block_label(block->block);
        TALYX_INFO("talyx_node::p2p", "INBOUND_BLOCK: peer={}, hash={}, height={}", to_string(peer),
                   label.hash, label.height);
        return;
    }
    TALYX_DEBUG("talyx_node::p2p", "INBOUND_MSG: peer={}, type={}", to_string(peer),
                peer_text_for_log(runtime::debug::to_string(message)));
}

// The handshake's own frames, queued before the peer is Ready and so before anything else can be.
std::expected<void, DriveError> queue_message(OutboundQueue& queue, const NetworkMessage& message) {
    auto frame = encode_shared(message);
    if (!frame) {
        return std::unexpected(
            DriveError{TransportError(transport_error::Message{std::move(frame).error()})});
    }
    if (auto queued = queue.push(std::move(*frame)); !queued) {
        return std::unexpected(DriveError{NetworkError(network_error::Send{
            "send failed: " + std::string(queue_refusal_text(queued.error()))})});
    }
    return {};
}

// Frames one reader takes before it lets the thread's other work run.
constexpr std::size_t kFramesPerTurn = 16;

}  // namespace

boost::asio::awaitable<std::expected<void, DriveError>> drive_peer(
    Connection connection, SocketAddress listen_address, ServiceHandle service, PeerManager peers,
    std::shared_ptr<SharedDiscovery> discovery, PeerId id) {
    auto executor = co_await boost::asio::this_coro::executor;
    const auto peer = connection.peer_address();
    auto queue = std::make_shared<OutboundQueue>(executor);
    auto writer = connection.writer();
    if (auto attached =
            co_await peers.set_sender(id, PeerSender{queue, [writer] { writer.disconnect(); }});
        !attached) {
        co_return std::unexpected(DriveError{attached.error()});
    }
    const LocalTip tip = co_await service->local_tip();
    if (auto queued = queue_message(*queue, new_version(peers.network_id(), tip.height)); !queued) {
        co_return std::unexpected(std::move(queued).error());
    }
    WriterStop writer_stop{
        runtime::async::spawn(executor, outbound_writer_task(peer, queue, writer))};
    auto in_flight = std::make_shared<InFlightMessages>();
    bool handshake_complete = false;
    AddressAllowance peer_list_allowance;
    std::size_t read_in_turn = 0;
    while (true) {
        // Frames already in the socket's buffer are read without waiting, and a handler that
        // needs no wait runs to its end at once, leaving its task to be reaped from the
        // executor's queue: a peer streaming small frames would keep this thread and pile up
        // finished tasks, so the reader gives the thread up after a run of frames.
        if (++read_in_turn > kFramesPerTurn) {
            read_in_turn = 0;
            co_await boost::asio::post(executor, boost::asio::use_awaitable);
        }
        // What the peer must get goes past the bound where relays stop (see OutboundQueue), so a
        // peer behind on its answers is read no further until it has taken most of them.
        co_await queue->wait_until_drained();
        co_await in_flight->wait_for_turn();
        // Given back at the end of this turn unless a handler takes it.
        InFlightRoom room;
        // Before the handshake only its own small frames may come; a longer announcement ends
        // the connection before anything of it is buffered.
        auto received = co_await connection.receive_frame(
            handshake_complete ? kMaxStreamPayload : kMaxHandshakePayload,
            [&](std::uint8_t type, std::size_t frame_bytes) -> boost::asio::awaitable<void> {
                room = co_await take_room(in_flight, handling_bytes(type, frame_bytes));
            });
        if (!received) {
            TALYX_DEBUG("talyx_node::p2p", "Connection closed for {}: {}", to_string(peer),
                        received.error().message());
            if (received.error().is<transport_error::FrameTooSlow>()) {
                co_await peers.punish_peer(id, peer, received.error().message());
            }
            break;
        }
        auto& message = received->message;
        log_inbound(peer, message);
        bool is_version = std::holds_alternative<message::Version>(message);
        if (is_version || std::holds_alternative<message::VerAck>(message)) {
            auto step = co_await peers.handle_handshake_message(id, std::move(message));
            if (!step) {
                TALYX_WARN("talyx_node::p2p", "HANDSHAKE_ERROR: peer={}, error={}", to_string(peer),
                           step.error().message());
                break;
            }
            if (*step) {
                if (auto queued = queue_message(*queue, **step); !queued) {
                    co_return std::unexpected(std::move(queued).error());
                }
            } else if (!is_version) {
                TALYX_INFO("talyx_node::p2p", "HANDSHAKE_COMPLETE: peer={}", to_string(peer));
                handshake_complete = true;
                (void)co_await peers.send_to_peer(id, message::GetPeers{});
                co_await service->peer_ready(id);
            }
            continue;
        }
        if (!handshake_complete) {
            continue;
        }
        if (const auto* listed = std::get_if<message::Peers>(&message)) {
            take_peer_list(*listed, peer, listen_address, *discovery, peer_list_allowance);
            continue;
        }
        runtime::async::spawn(executor, message_handler_task(std::move(message), peer, service,
                                                             peers, id, std::move(room)));
    }
    writer_stop.task.abort();
    co_await peers.remove_peer(id);
    TALYX_INFO("talyx_node::p2p", "PEER_DISCONNECTED: {}", to_string(peer));
    // Only a peer that completed the handshake can have left state in the service, and only such
    // a peer reaches the driver's regular end.
    co_await service->peer_disconnected(id);
    co_return std::expected<void, DriveError>{};
}

boost::asio::awaitable<void> inbound_connection_task(Connection connection,
                                                     SocketAddress listen_address,
                                                     ServiceHandle service, PeerManager peers,
                                                     std::shared_ptr<SharedDiscovery> discovery,
                                                     PeerId id, SocketAddress peer_address) {
    auto driven = co_await drive_peer(std::move(connection), listen_address, std::move(service),
                                      peers, std::move(discovery), id);
    if (!driven) {
        TALYX_WARN("talyx_node::p2p", "Connection handler error for {}: {}",
                   to_string(peer_address), driven.error().message());
        co_await peers.remove_peer(id);
    }
}

}  // namespace talyx::cli::p2p
