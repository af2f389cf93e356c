#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/message.hpp>
#include <talyx/node/network/peer.hpp>
#include <talyx/node/network/peer_budgets.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/network/shared_budget.hpp>

#include "p2p/peer_service.hpp"

namespace talyx::cli::p2p {

// The received messages of one connection waiting for or under handling, bounded in number and
// in bytes, and counted in a budget shared by every connection. The reader waits for room before
// it reads the next frame, so a peer that floods us is held back by TCP instead of by our memory.
class InFlightMessages {
  public:
    explicit InFlightMessages(std::shared_ptr<node::network::SharedBudget> shared =
                                  node::network::node_budgets().in_flight,
                              std::size_t max_messages = node::network::kPeerInFlightMessages,
                              std::size_t max_bytes = node::network::kPeerInFlightBytes);

    // Waits until this connection is below both of its bounds and the shared budget has room.
    boost::asio::awaitable<void> wait_for_room();
    // A received message of `bytes`, in flight until released. It is already held, so it is
    // counted even past the bounds: the next wait_for_room() waits for it.
    void admit(std::size_t bytes);
    void release(std::size_t bytes);

  private:
    node::network::SharedBudget messages_;
    node::network::SharedBudget bytes_;
    std::shared_ptr<node::network::SharedBudget> shared_;
};

// What handling `message`, received in a frame of `frame_bytes`, may hold until it is done: a
// request for headers is charged for its answer, up to 2000 headers held decoded and then
// encoded, so that many small requests cannot have the node build answers without bound.
std::size_t handling_bytes(const node::network::NetworkMessage& message, std::size_t frame_bytes);

// Hands one message to the service and queues its reply for the peer, behind what is already
// queued; releases the message's `bytes` in flight when done.
boost::asio::awaitable<void> message_handler_task(
    node::network::NetworkMessage message, node::network::SocketAddress peer, ServiceHandle service,
    node::network::PeerManager peers, node::network::PeerId id,
    std::shared_ptr<InFlightMessages> in_flight, std::size_t bytes);

}  // namespace talyx::cli::p2p
