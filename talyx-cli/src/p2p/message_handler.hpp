#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/message.hpp>
#include <talyx/node/network/peer.hpp>
#include <talyx/node/network/peer_budgets.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/network/shared_budget.hpp>

#include "p2p/peer_service.hpp"

namespace talyx::cli::p2p {

// The received messages of one connection waiting for or under handling, bounded in number and
// in bytes, and counted in a budget shared by every connection. The reader takes a message's room
// once its frame is whole and before it is decoded, so the bounds hold exactly, and a peer that
// floods us is held back by TCP instead of by our memory.
class InFlightMessages {
  public:
    explicit InFlightMessages(std::shared_ptr<node::network::SharedBudget> shared =
                                  node::network::node_budgets().in_flight,
                              std::size_t max_messages = node::network::kPeerInFlightMessages,
                              std::size_t max_bytes = node::network::kPeerInFlightBytes);

    // Waits until this connection has fewer messages in flight than its bound.
    boost::asio::awaitable<void> wait_for_turn();
    // Waits until a message holding `bytes` fits this connection's bound and then the shared
    // budget, and takes the room.
    boost::asio::awaitable<void> take(std::size_t bytes);
    void release(std::size_t bytes);

  private:
    node::network::SharedBudget messages_;
    node::network::SharedBudget bytes_;
    std::shared_ptr<node::network::SharedBudget> shared_;
};

// The room one received message holds in flight, given back when its holder is done with it.
class InFlightRoom {
  public:
    InFlightRoom() = default;
    InFlightRoom(std::shared_ptr<InFlightMessages> owner, std::size_t bytes)
        : owner_(std::move(owner)), bytes_(bytes) {}
    InFlightRoom(InFlightRoom&& other) noexcept = default;
    InFlightRoom& operator=(InFlightRoom&& other) noexcept;
    InFlightRoom(const InFlightRoom&) = delete;
    InFlightRoom& operator=(const InFlightRoom&) = delete;
    ~InFlightRoom() { give_back(); }

  private:
    void give_back();

    std::shared_ptr<InFlightMessages> owner_;
    std::size_t bytes_ = 0;
};

// Waits for and takes the room of a message holding `bytes`.
boost::asio::awaitable<InFlightRoom> take_room(std::shared_ptr<InFlightMessages> in_flight,
                                               std::size_t bytes);

// What handling a message of `type`, received in a frame of `frame_bytes`, may hold until it is
// done: a request for headers is charged for its answer, up to 2000 headers held decoded and then
// encoded, so that many small requests cannot have the node build answers without bound.
std::size_t handling_bytes(std::uint8_t type, std::size_t frame_bytes);

// Hands one message to the service and queues its reply for the peer, behind what is already
// queued; gives the message's room in flight back when done.
boost::asio::awaitable<void> message_handler_task(node::network::NetworkMessage message,
                                                  node::network::SocketAddress peer,
                                                  ServiceHandle service,
                                                  node::network::PeerManager peers,
                                                  node::network::PeerId id, InFlightRoom room);

}  // namespace talyx::cli::p2p
