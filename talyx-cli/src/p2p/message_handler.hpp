#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <talyx/node/network/message.hpp>
#include <talyx/node/network/peer.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/runtime/async/channel.hpp>

#include "p2p/peer_service.hpp"

namespace talyx::cli::p2p {

// The handler tasks that may run at once for one connection. The reader takes a slot before it
// reads the next frame, so a peer that floods us is held back by TCP instead of by our memory.
class HandlerSlots {
  public:
    static constexpr std::size_t kMaxHandlers = 16;

    explicit HandlerSlots(const boost::asio::any_io_executor& executor,
                          std::size_t count = kMaxHandlers);

    // Waits until a slot is free and takes it.
    boost::asio::awaitable<void> acquire();
    void release();

  private:
    runtime::async::Channel<bool> taken_;
};

// Hands one message to the service and queues its reply for the peer, behind what is already
// queued; gives its slot back when done.
boost::asio::awaitable<void> message_handler_task(node::network::NetworkMessage message,
                                                  node::network::SocketAddress peer,
                                                  ServiceHandle service,
                                                  node::network::PeerManager peers,
                                                  node::network::PeerId id,
                                                  std::shared_ptr<HandlerSlots> slots);

}  // namespace talyx::cli::p2p
