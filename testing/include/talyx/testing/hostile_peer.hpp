#pragma once

// A peer that keeps no rules, over loopback: it writes frames as fast as the socket takes them,
// announces lengths it never sends, and reads what the node answers meanwhile, so that the node's
// queue for it never fills and its answers can be counted. Shared by tests and benchmarks, so it
// reports instead of asserting.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/mining.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/socket_connection.hpp>
#include <talyx/node/network/transport.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/async/timeout.hpp>

namespace talyx::node::network::testing {

// What the node did to a hostile peer, as its reader saw it.
struct HostileTally {
    std::atomic<std::size_t> messages{0};
    std::atomic<std::size_t> rejects{0};
    std::atomic<bool> closed{false};
};

class HostilePeer {
  public:
    template <typename T>
    using awaitable = boost::asio::awaitable<T>;
    using Socket = boost::asio::ip::tcp::socket;

    // Nothing when the node refuses the connection. Loopback reaches the node from any 127.x.y.z
    // given as `from`, so that many hostile peers need not share one address.
    static awaitable<std::optional<HostilePeer>> connect(SocketAddress target,
                                                         std::optional<SocketAddress> from = {}) {
        auto socket = std::make_shared<Socket>(co_await boost::asio::this_coro::executor);
        if (from) {
            boost::system::error_code refused;
            socket->open(boost::asio::ip::tcp::v4(), refused);
            socket->bind(to_endpoint(*from), refused);
            if (refused) {
                co_return std::nullopt;
            }
        }
        auto [error] = co_await socket->async_connect(
            to_endpoint(target), boost::asio::as_tuple(boost::asio::use_awaitable));
        if (error) {
            co_return std::nullopt;
        }
        co_return HostilePeer(std::move(socket));
    }

    // Reads the node's Version, answers with ours, reads its VerAck and acknowledges it. False
    // when the node ends the connection first.
    awaitable<bool> handshake(const std::string& network, std::uint32_t height) {
        auto version = co_await read_message(*socket_);
        if (!version || !std::holds_alternative<message::Version>(*version)) {
            co_return false;
        }
        if (!co_await send(new_version(network, height))) {
            co_return false;
        }
        auto ack = co_await read_message(*socket_);
        if (!ack || !std::holds_alternative<message::VerAck>(*ack)) {
            co_return false;
        }
        co_return co_await send(message::VerAck{});
    }

    // From now on everything the node sends is read and counted in tally(), until it closes.
    awaitable<void> start_reading() {
        runtime::async::spawn(co_await boost::asio::this_coro::executor,
                              read_loop(socket_, tally_));
    }

    awaitable<bool> send(const NetworkMessage& message) {
        auto frame = encode(message);
        co_return frame&& co_await send_bytes(*frame);
    }

    // False once the node has closed, or when it has taken nothing for a few seconds: a node
    // that has stopped reading need not close at once.
    awaitable<bool> send_bytes(std::span<const std::uint8_t> bytes) {
        if (tally_->closed) {
            co_return false;
        }
        auto written = co_await runtime::async::with_timeout(write_all(socket_, bytes),
                                                             std::chrono::seconds(5));
        co_return written && *written;
    }

    // A frame header of `type` announcing `length` payload bytes, then `sent` bytes of them.
    awaitable<bool> announce(std::uint8_t type, std::uint32_t length, std::size_t sent) {
        std::vector<std::uint8_t> bytes{
            type, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
        bytes.resize(kFrameHeaderLength + sent, 0xab);
        co_return co_await send_bytes(bytes);
    }

    // Sends make(0), make(1), ... up to `count` messages; returns how many were written whole
    // before the connection failed.
    awaitable<std::size_t> flood(std::size_t count,
                                 const std::function<NetworkMessage(std::size_t)>& make) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!co_await send(make(i))) {
                co_return i;
            }
        }
        co_return count;
    }

    // Waits until the reader has seen the node close the connection.
    awaitable<void> wait_closed() const {
        while (!tally_->closed) {
            co_await runtime::async::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Waits until the reader has counted at least `count` Rejects or the connection closed.
    awaitable<void> wait_rejects(std::size_t count) const {
        while (tally_->rejects < count && !tally_->closed) {
            co_await runtime::async::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const HostileTally& tally() const { return *tally_; }

    // Ends the connection; the socket itself goes with its reader, which may be about to read.
    void close() {
        boost::system::error_code ignored;
        socket_->shutdown(Socket::shutdown_both, ignored);
        socket_->cancel(ignored);
    }

  private:
    explicit HostilePeer(std::shared_ptr<Socket> socket)
        : socket_(std::move(socket)), tally_(std::make_shared<HostileTally>()) {}

    static awaitable<bool> write_all(std::shared_ptr<Socket> socket,
                                     std::span<const std::uint8_t> bytes) {
        auto [error, written] = co_await boost::asio::async_write(
            *socket, boost::asio::buffer(bytes.data(), bytes.size()),
            boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return !error;
    }

    // The next whole frame's message; nothing once the connection ends or the frame is unreadable.
    static awaitable<std::optional<NetworkMessage>> read_message(Socket& socket) {
        std::vector<std::uint8_t> frame(kFrameHeaderLength);
        auto [header_error, header_read] = co_await boost::asio::async_read(
            socket, boost::asio::buffer(frame), boost::asio::as_tuple(boost::asio::use_awaitable));
        if (header_error) {
            co_return std::nullopt;
        }
        const std::size_t length = announced_payload_length(frame);
        if (length > kMaxPayloadSize) {
            co_return std::nullopt;
        }
        frame.resize(kFrameHeaderLength + length);
        auto [payload_error, payload_read] = co_await boost::asio::async_read(
            socket, boost::asio::buffer(frame.data() + kFrameHeaderLength, length),
            boost::asio::as_tuple(boost::asio::use_awaitable));
        if (payload_error) {
            co_return std::nullopt;
        }
        auto message = decode(frame);
        if (!message) {
            co_return std::nullopt;
        }
        co_return std::move(*message);
    }

    static awaitable<void> read_loop(std::shared_ptr<Socket> socket,
                                     std::shared_ptr<HostileTally> tally) {
        while (auto message = co_await read_message(*socket)) {
            ++tally->messages;
            if (std::holds_alternative<message::Reject>(*message)) {
                ++tally->rejects;
            }
        }
        tally->closed = true;
        // A write stuck on a node that stopped reading ends with the connection.
        boost::system::error_code ignored;
        socket->cancel(ignored);
    }

    std::shared_ptr<Socket> socket_;
    std::shared_ptr<HostileTally> tally_;
};

// A well-formed one-input transfer whose public key and signature are random bytes drawn from
// `seed`; its nonce is the first a new account may use, so only the signature check refuses it.
inline primitives::Transaction forged_transfer(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    auto fill = [&](std::vector<std::uint8_t>& bytes, std::size_t length) {
        bytes.resize(length);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
    };
    primitives::TxInput input;
    for (auto& byte : input.prev_tx_hash.bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    fill(input.pubkey.bytes, primitives::PublicKey::kLength);
    fill(input.signature.bytes, primitives::Signature::kLength);
    primitives::Transaction tx;
    tx.version = 1;
    tx.tx_type = primitives::TxType::transfer;
    tx.nonce = 1;
    tx.outputs.push_back(
        primitives::TxOutput{primitives::Amount::unchecked(1'000'000), input.prev_tx_hash});
    tx.inputs.push_back(std::move(input));
    return tx;
}

// A block on a random parent nobody has, mined at the easiest devnet target: about 2^16 hashes.
// Forged transfers after its coinbase bring it to about `size` bytes.
inline primitives::Block junk_orphan(std::uint64_t seed, std::uint32_t height,
                                     std::size_t size = 0) {
    std::mt19937_64 random(seed);
    primitives::Transaction coinbase;
    coinbase.version = 1;
    coinbase.tx_type = primitives::TxType::coinbase;
    coinbase.nonce = height;
    coinbase.outputs.push_back(primitives::TxOutput{consensus::block_reward(height), {}});
    primitives::Block block;
    block.header.version = 1;
    for (auto& byte : block.header.prev_block_hash.bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    block.header.timestamp = 1'700'000'000 + static_cast<std::uint32_t>(seed % 1'000'000);
    block.header.difficulty_target = 0x1f00ffff;
    block.transactions.push_back(std::move(coinbase));
    for (std::size_t filled = 0; filled < size;) {
        block.transactions.push_back(forged_transfer(seed << 16 | block.transactions.size()));
        filled += block.transactions.back().canonical_size();
    }
    block.header.merkle_root = consensus::merkle_root(block.transactions);
    consensus::mine_nonce(block.header);
    return block;
}

}  // namespace talyx::node::network::testing
