#pragma once

// Stand-ins for the network service, and the state one node's connections share.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/node/network/message_receiver.hpp>
#include <talyx/node/network/peer_manager.hpp>
#include <talyx/node/network/transport.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/network_support.hpp>

#include "p2p/peer_service.hpp"

namespace talyx::cli::p2p::testing {

using namespace node::network;
using node::network::testing::ipv4;

inline const std::string kNetworkId = "talyx-dev-1";

// Records what it is handed; answers GetPeers with its list, GetTip with its tip, after
// running `before_tip_reply` when set, and GetHeaders with `headers_per_answer` blank headers.
// While `hold` is set, Ping handlers wait, so that tests can count how many run at once.
class RecordingReceiver : public MessageReceiver {
  public:
    explicit RecordingReceiver(std::uint32_t height, std::vector<SocketAddress> peers = {})
        : height_(height), peers_(std::move(peers)) {}

    boost::asio::awaitable<std::expected<std::optional<NetworkMessage>, ServiceError>>
    handle_message(NetworkMessage message, PeerId) override {
        {
            std::lock_guard lock(mutex_);
            kinds_.emplace_back(message_kind_name(message));
        }
        if (std::holds_alternative<message::Ping>(message)) {
            auto now = ++in_flight_;
            for (auto seen = max_in_flight_.load(); now > seen;) {
                max_in_flight_.compare_exchange_weak(seen, now);
            }
            while (hold) {
                co_await node::network::testing::sleep_for(std::chrono::milliseconds(1));
            }
            --in_flight_;
            ++pings_done;
        }
        if (std::holds_alternative<message::GetPeers>(message)) {
            co_return message::Peers{peers_};
        }
        if (std::holds_alternative<message::GetTip>(message)) {
            if (before_tip_reply) {
                co_await before_tip_reply();
            }
            co_return message::Tip{TipMessage{Hash256{}, height_}};
        }
        if (std::holds_alternative<message::GetHeaders>(message)) {
            co_return message::Headers{std::vector<BlockHeader>(headers_per_answer)};
        }
        co_return std::nullopt;
    }

    boost::asio::awaitable<LocalTip> local_tip() override { co_return LocalTip{height_, {}}; }

    boost::asio::awaitable<void> peer_ready(PeerId) override {
        ++readied;
        co_return;
    }

    boost::asio::awaitable<void> peer_disconnected(PeerId) override {
        ++departures;
        co_return;
    }

    std::vector<std::string> kinds() const {
        std::lock_guard lock(mutex_);
        return kinds_;
    }
    int in_flight() const { return in_flight_; }
    int max_in_flight() const { return max_in_flight_; }

    std::function<boost::asio::awaitable<void>()> before_tip_reply;
    std::size_t headers_per_answer = 0;
    std::atomic<bool> hold{false};
    std::atomic<int> readied{0};
    std::atomic<int> pings_done{0};
    std::atomic<int> departures{0};

  private:
    std::uint32_t height_;
    std::vector<SocketAddress> peers_;
    mutable std::mutex mutex_;
    std::vector<std::string> kinds_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
};

// Ends every registered connection while the io_context still runs: the peer table holds the
// connections' write handles, which must not outlive the context.
inline boost::asio::awaitable<void> forget_peers(PeerManager& peers) {
    for (auto id : co_await peers.peer_ids()) {
        co_await peers.disconnect_peer(id);
    }
}

// Waits until the table holds `count` peers in any state.
inline boost::asio::awaitable<void> wait_for_peers(PeerManager& peers, std::size_t count) {
    while ((co_await peers.peer_ids()).size() != count) {
        co_await node::network::testing::sleep_for(std::chrono::milliseconds(1));
    }
}

// The far end of a connection, played by the test.
struct ScriptedPeer {
    template <typename T>
    using awaitable = boost::asio::awaitable<T>;

    Connection connection;

    awaitable<std::string> next_kind() {
        auto message = co_await connection.receive();
        co_return message ? std::string(message_kind_name(*message)) : message.error().message();
    }
    awaitable<NetworkMessage> next() { co_return (co_await connection.receive()).value(); }
    awaitable<void> send(NetworkMessage message) { EXPECT_TRUE(co_await connection.send(message)); }
    // The next message of that kind; the others are dropped.
    awaitable<NetworkMessage> next_of_kind(std::string_view kind) {
        while (true) {
            auto message = co_await connection.receive();
            if (!message) {
                ADD_FAILURE() << "connection ended before " << kind << ": "
                              << message.error().message();
                co_return NetworkMessage{message::VerAck{}};
            }
            if (message_kind_name(*message) == kind) {
                co_return std::move(*message);
            }
        }
    }
    // Answers the driver's Version and completes the handshake from our side.
    // The network text is the peer's --network option as typed.
    awaitable<void> handshake(std::uint32_t height, std::string network = kNetworkId) {
        EXPECT_EQ(co_await next_kind(), "Version");
        co_await send(new_version(network, height));
        EXPECT_EQ(co_await next_kind(), "VerAck");
        co_await send(message::VerAck{});
    }
};

// One node's side of its connections.
struct NodeSide {
    NodeSide(SocketAddress listen, std::shared_ptr<RecordingReceiver> recorder)
        : listen_address(listen),
          receiver(recorder),
          service(std::move(recorder)),
          discovery(std::make_shared<SharedDiscovery>(PeerDiscovery({}))) {}

    std::vector<SocketAddress> known() const {
        std::lock_guard lock(discovery->mutex);
        return discovery->discovery.known_addresses();
    }

    SocketAddress listen_address;
    std::shared_ptr<RecordingReceiver> receiver;
    ServiceHandle service;
    PeerManager peers{kNetworkId};
    std::shared_ptr<SharedDiscovery> discovery;
};

}  // namespace talyx::cli::p2p::testing
