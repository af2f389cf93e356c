#pragma once

// A network service over a devnet node in a temporary directory, with peers whose far ends are
// plain queues: tests send messages in through the service and read what it queued for each peer.

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/network_service.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/testing/data_dir.hpp>
#include <talyx/testing/fake_clock.hpp>
#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/mined_chain.hpp>
#include <talyx/testing/network_support.hpp>
#include <talyx/testing/node_fixture.hpp>

namespace talyx::node::network::testing {

using boost::asio::awaitable;
using node::testing::FakeClock;
using node::testing::mined_block;
using talyx::testing::LogCapture;

using node::testing::kPayee;

// Mined blocks following `parent` from `height` on, not given to any node.
struct UnseenChain {
    UnseenChain(Hash256 parent, std::uint32_t height, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            add(mined_block(parent, height + static_cast<std::uint32_t>(i), kPayee));
            parent = hashes.back();
        }
    }

    // Blocks mined before, each on the one before it.
    explicit UnseenChain(std::vector<primitives::Block> mined) {
        for (auto& block : mined) {
            add(std::move(block));
        }
    }

    std::vector<primitives::Block> blocks;
    std::vector<BlockHeader> headers;
    std::vector<Hash256> hashes;

  private:
    void add(primitives::Block block) {
        headers.push_back(block.header);
        hashes.push_back(block.hash());
        blocks.push_back(std::move(block));
    }
};

// The first `count` blocks of the devnet chain kept in tests/data: a chain on the genesis block
// whose work was found once, so a test that only needs many blocks mines none.
inline std::vector<primitives::Block> kept_chain(std::size_t count) {
    return node::testing::load_mined_chain(
        std::filesystem::path(TALYX_TEST_DATA_DIR) / "devnet_chain.txt", count);
}

// The block hashes that GetData messages among these ask for, in order.
inline std::vector<Hash256> requested(const std::vector<NetworkMessage>& messages) {
    std::vector<Hash256> hashes;
    for (const auto& message : messages) {
        if (const auto* data = std::get_if<message::GetData>(&message)) {
            for (const auto& item : data->items) {
                hashes.push_back(item.hash);
            }
        }
    }
    return hashes;
}

// A Ready peer of the service's peer manager.
struct FakePeer {
    PeerId id;
    SocketAddress address;
    std::shared_ptr<OutboundQueue> queue;
    std::shared_ptr<std::atomic<bool>> disconnected;

    // What the service has queued for it so far, in order.
    awaitable<std::vector<NetworkMessage>> take() {
        std::vector<NetworkMessage> messages;
        while (queue->queued_bytes() > 0) {
            auto frame = co_await queue->next();
            messages.push_back(decode(**frame).value());
        }
        co_return messages;
    }

    awaitable<std::vector<std::string>> take_kinds() {
        std::vector<std::string> kinds;
        for (const auto& message : co_await take()) {
            kinds.emplace_back(message_kind_name(message));
        }
        co_return kinds;
    }
};

class ServiceFixture {
  public:
    explicit ServiceFixture(ServiceTimings timings = {},
                            community::CommunityLimits community_limits = {}) {
        config_.data_dir = dir_.path();
        config_.network = primitives::NetworkKind::devnet;
        node = std::make_shared<runtime::async::RwLock<Node>>(Node::open(config_).value());
        service = std::make_unique<NetworkService>(node, peers, primitives::NetworkKind::devnet,
                                                   timings, clock.source(), community_limits);
    }

    // Direct access for setting up, while no task uses the node.
    template <typename F>
    auto with_node(F action) {
        auto guard = node->try_write();
        EXPECT_TRUE(guard.has_value());
        return action(**guard);
    }

    Hash256 tip() {
        return with_node([](Node& n) { return *n.chain_state().best_block_hash(); });
    }
    std::uint32_t height() {
        return with_node([](Node& n) { return *n.chain_state().best_height(); });
    }

    // A mined block on the tip, processed.
    primitives::Block extend(const Hash256& payee,
                             std::vector<primitives::Transaction> transactions = {}) {
        auto block = mined_block(tip(), height() + 1, payee, std::move(transactions));
        with_node([&](Node& n) { EXPECT_TRUE(n.process_block(block, std::nullopt)); });
        return block;
    }

    // A Ready peer at 10.0.<subnet>.1.
    awaitable<FakePeer> connect(std::uint8_t subnet, std::uint32_t height = 0) {
        FakePeer peer{{},
                      ipv4(10, 0, subnet, 1, 9000),
                      std::make_shared<OutboundQueue>(co_await boost::asio::this_coro::executor),
                      std::make_shared<std::atomic<bool>>(false)};
        peer.id = (co_await peers.register_peer(peer.address, false)).value();
        EXPECT_TRUE(co_await peers.set_sender(
            peer.id, PeerSender{peer.queue, [flag = peer.disconnected] { *flag = true; }}));
        EXPECT_TRUE(
            co_await peers.handle_handshake_message(peer.id, new_version(kDevnetId, height)));
        EXPECT_TRUE(co_await peers.handle_handshake_message(peer.id, message::VerAck{}));
        co_return peer;
    }

    // Ends every peer while the io_context still runs: their queues belong to it.
    awaitable<void> disconnect_all() {
        for (auto id : co_await peers.peer_ids()) {
            co_await peers.disconnect_peer(id);
        }
    }

    awaitable<std::expected<std::optional<NetworkMessage>, ServiceError>> send(
        NetworkMessage message, const FakePeer& from) {
        co_return co_await service->handle_message(std::move(message), from.id);
    }

  private:
    talyx::testing::TempDir dir_;
    NodeConfig config_;

  public:
    FakeClock clock;
    PeerManager peers{kDevnetId, {}, clock.source()};
    std::shared_ptr<runtime::async::RwLock<Node>> node;
    std::unique_ptr<NetworkService> service;
};

// Debug events on and captured while it lives.
class DebugLog {
  public:
    std::string text() const { return capture_.text(); }
    bool contains(std::string_view needle) const {
        return text().find(needle) != std::string::npos;
    }

  private:
    LogCapture capture_{runtime::log::Level::debug};
};

}  // namespace talyx::node::network::testing
