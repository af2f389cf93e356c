#include <array>
#include <barrier>
#include <functional>
#include <thread>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/node/node_handle.hpp>
#include <talyx/testing/node_fixture.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "devnet_node.hpp"
#include "http_test_support.hpp"
#include "records/block_summary.hpp"
#include "ws/event.hpp"
#include "ws/handler.hpp"
#include "ws/limiter.hpp"
#include "ws/publisher.hpp"
#include "ws/streams.hpp"

namespace talyx::rpc {
namespace {

namespace websocket = boost::beast::websocket;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using node::testing::mined_block;
using primitives::Amount;
using primitives::Block;
using primitives::Hash256;
using primitives::Transaction;
using primitives::TxOutput;
using testing::Headers;
using testing::HttpClient;
using testing::TestServer;
using ws::WsConnectionLimiter;

// Waits, up to ten seconds where milliseconds suffice, for what the server does after a client
// has already seen its side end.
void eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 10'000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(condition());
}

// A blocking WebSocket client of "/ws" on 127.0.0.1.
class WsClient {
  public:
    explicit WsClient(std::uint16_t port, Headers headers = {},
                      std::optional<int> receive_buffer = std::nullopt)
        : stream_(io_) {
        auto& socket = stream_.next_layer();
        socket.open(tcp::v4());
        if (receive_buffer) {
            // Set before connecting, so that the window stays this small.
            socket.set_option(boost::asio::socket_base::receive_buffer_size(*receive_buffer));
        }
        socket.connect(tcp::endpoint(make_address("127.0.0.1"), port));
        stream_.set_option(
            websocket::stream_base::decorator([headers](websocket::request_type& request) {
                for (const auto& [name, value] : headers) {
                    request.set(name, value);
                }
            }));
        stream_.handshake(response_, "127.0.0.1:" + std::to_string(port), "/ws", error_);
    }

    bool is_open() const { return !error_; }
    const websocket::response_type& response() const { return response_; }

    std::string read() {
        boost::beast::flat_buffer buffer;
        stream_.read(buffer);
        EXPECT_TRUE(stream_.got_text());
        return boost::beast::buffers_to_string(buffer.data());
    }

    websocket::stream<tcp::socket>& stream() { return stream_; }

  private:
    boost::asio::io_context io_;
    websocket::stream<tcp::socket> stream_;
    websocket::response_type response_;
    boost::system::error_code error_;
};

TEST(WsConnectionLimiterTest, BoundsEachAddressAndAllTogether) {
    auto limiter = WsConnectionLimiter::create(3, 2);
    const auto a = make_address("10.0.0.1");
    const auto b = make_address("10.0.0.2");
    const auto c = make_address("::1");
    auto a1 = limiter->try_acquire(a);
    auto a2 = limiter->try_acquire(a);
    ASSERT_TRUE(a1 && a2);
    EXPECT_FALSE(limiter->try_acquire(a));
    auto b1 = limiter->try_acquire(b);
    ASSERT_TRUE(b1);
    // Full in all, though c holds nothing.
    EXPECT_FALSE(limiter->try_acquire(c));
    EXPECT_EQ(limiter->total(), 3u);

    // Moving an admission hands it on; only the last holder gives it back.
    auto moved = std::move(*a1);
    a1.reset();
    EXPECT_EQ(limiter->held_by(a), 2u);
    a2 = std::move(moved);
    EXPECT_EQ(limiter->held_by(a), 1u);
    EXPECT_EQ(limiter->total(), 2u);
    EXPECT_TRUE(limiter->try_acquire(c));
    a2.reset();
    b1.reset();
    EXPECT_EQ(limiter->total(), 0u);
    EXPECT_EQ(limiter->held_by(a), 0u);
}

TEST(WsConnectionLimiterTest, ConcurrentUpgradesNeverPassTheTotal) {
    constexpr std::size_t kTotal = 40;
    constexpr int kThreads = 8;
    auto limiter = WsConnectionLimiter::create(kTotal, 1000);
    std::vector<std::vector<ws::WsAdmission>> held(kThreads);
    std::barrier start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const auto address = make_address("10.0.0." + std::to_string(t + 1));
                start.arrive_and_wait();
                for (int i = 0; i < 50; ++i) {
                    if (auto admission = limiter->try_acquire(address)) {
                        held[t].push_back(std::move(*admission));
                    }
                }
            });
        }
    }
    std::size_t admitted = 0;
    for (const auto& admissions : held) {
        admitted += admissions.size();
    }
    EXPECT_EQ(admitted, kTotal);
    EXPECT_EQ(limiter->total(), kTotal);
    held.clear();
    EXPECT_EQ(limiter->total(), 0u);
}

TEST(WsEventTest, ATransactionEventCountsAndSaturatesItsOutputs) {
    Transaction tx;
    tx.inputs.resize(3);
    tx.outputs.push_back(TxOutput{Amount::unchecked(UINT64_MAX - 1), Hash256{}});
    tx.outputs.push_back(TxOutput{Amount::unchecked(5), Hash256{}});
    const Hash256 txid{{0xAB, 0x01}};
    const auto summary = ws::tx_summary(txid, tx);
    EXPECT_EQ(summary, (ws::WsTxSummary{txid.to_hex(), 3, 2, UINT64_MAX}));
    EXPECT_EQ(summary.txid.substr(0, 4), "ab01");
    EXPECT_EQ(*ws::new_tx_event(summary).text,
              R"({"type":"new_tx","data":{"txid":")" + summary.txid +
                  R"(","input_count":3,"output_count":2,"total_output":18446744073709551615}})");
}

// A devnet node whose first block pays alice, with five more so that her coins are mature,
// served with only "/ws"; the node publishes on the server's channel.
class WsStreamTest : public ::testing::Test {
  protected:
    static constexpr int kStreamsPerAddress = 5;

    // Serves the node; returns the port.
    std::uint16_t serve(std::optional<std::string> token = std::nullopt,
                        ConnectionLimits limits = {}) {
        auto opened = testing::devnet_node(dir_.path(), 0);
        for (std::uint32_t height = 1; height <= 6; ++height) {
            auto block = mined_block(*opened.chain_state().best_block_hash(), height,
                                     height == 1 ? alice_.pubkey_hash() : Hash256{{9}});
            EXPECT_TRUE(opened.process_block(block, std::nullopt));
            if (height == 1) {
                funding_ = block.transactions[0];
            }
        }
        opened.set_event_hook(ws::node_event_hook(streams_->events));
        node_ = testing::share(std::move(opened));
        testing::ServerOptions options;
        ws::add_ws_handler(options.handlers);
        options.services.node = node_;
        options.services.event_streams = streams_;
        options.token = std::move(token);
        options.limits = limits;
        server_.emplace(std::move(options));
        idle_references_ = streams_.use_count();
        return server_->port();
    }

    // The streams end once their clients are gone, before the server stops: a stream waiting
    // for events when its task is stopped would otherwise be left to the event channel. A stream
    // that was asked to close gives its admission back before its task ends, and holds the
    // channel until then.
    void TearDown() override {
        eventually([&] {
            return streams_->limiter->total() == 0 && streams_.use_count() <= idle_references_;
        });
        server_.reset();
    }

    node::Node& node() {
        locked_.reset();
        locked_.emplace(node_->try_write().value());
        return **locked_;
    }

    Block mine() {
        auto& held = node();
        auto block = mined_block(*held.chain_state().best_block_hash(),
                                 *held.chain_state().best_height() + 1, Hash256{{9}});
        EXPECT_TRUE(held.process_local_block(block));
        locked_.reset();
        return block;
    }

    std::size_t loopback_streams() const {
        return streams_->limiter->held_by(make_address("127.0.0.1"));
    }

    talyx::testing::TempDir dir_;
    std::shared_ptr<ws::EventStreams> streams_ = ws::make_event_streams();
    // The holders of the streams while no client is served: this fixture and the server.
    long idle_references_ = 1;
    crypto::KeyPair alice_ = node::testing::test_key(1);
    Transaction funding_;
    node::NodeHandle node_;
    std::optional<runtime::async::WriteGuard<node::Node>> locked_;
    std::optional<TestServer> server_;
};

TEST_F(WsStreamTest, AMinedBlockArrivesAsNewBlockWithItsKeysInOrder) {
    const auto port = serve();
    WsClient client(port);
    ASSERT_TRUE(client.is_open());
    EXPECT_EQ(client.response().result_int(), 101u);
    const Block block = mine();

    const std::string text = client.read();
    const auto event = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(text, event.dump());
    std::vector<std::string> keys;
    for (const auto& [key, value] : event.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "data"}));
    EXPECT_EQ(event["type"], "new_block");
    std::vector<std::string> data_keys;
    for (const auto& [key, value] : event["data"].items()) {
        data_keys.push_back(key);
    }
    EXPECT_EQ(data_keys, (std::vector<std::string>{"hash", "height", "timestamp", "prev_block_hash",
                                                   "merkle_root", "nonce", "difficulty",
                                                   "transaction_count"}));
    EXPECT_EQ(event["data"], records::block_summary(block));
    EXPECT_EQ(event["data"]["height"], 7);
}

// The client's text and pings get no answer and do not end its stream.
TEST_F(WsStreamTest, ASubmittedTransactionArrivesAsNewTxAndClientTextIsIgnored) {
    const auto port = serve();
    WsClient client(port);
    ASSERT_TRUE(client.is_open());
    client.stream().text(true);
    client.stream().write(boost::asio::buffer(std::string(R"({"subscribe":"blocks"})")));
    client.stream().ping({});
    client.stream().binary(true);
    client.stream().write(boost::asio::buffer(std::string(10'000, '\x01')));

    const std::uint64_t value = funding_.outputs[0].value.units() - 100'000;
    auto tx = node::testing::signed_transfer(alice_, funding_.txid(), 0,
                                             {TxOutput{Amount::unchecked(value), Hash256{{2}}}}, 1);
    auto submitted = node().submit_transaction(tx);
    ASSERT_TRUE(submitted) << submitted.error().message();
    locked_.reset();

    EXPECT_EQ(client.read(),
              *ws::new_tx_event(ws::WsTxSummary{tx.txid().to_hex(), 1, 1, value}).text);
    // Still streaming.
    const Block block = mine();
    EXPECT_EQ(nlohmann::ordered_json::parse(client.read())["data"]["hash"], block.hash().to_hex());
}

TEST_F(WsStreamTest, TheSixthStreamFromOneAddressIsRefusedUntilOneCloses) {
    const auto port = serve();
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < kStreamsPerAddress; ++i) {
        clients.push_back(std::make_unique<WsClient>(port));
        ASSERT_TRUE(clients.back()->is_open());
    }
    EXPECT_EQ(loopback_streams(), 5u);
    WsClient refused(port);
    EXPECT_FALSE(refused.is_open());
    EXPECT_EQ(refused.response().result_int(), 429u);
    EXPECT_TRUE(refused.response().body().empty());

    // A request that does not ask for an upgrade is answered by the route, not the limiter.
    HttpClient plain(port);
    auto reply = plain.request("GET", "/ws");
    EXPECT_EQ(reply.status, 426u);
    EXPECT_EQ(loopback_streams(), 5u);

    clients.front()->stream().close(websocket::close_code::normal);
    eventually([&] { return loopback_streams() == 4; });
    WsClient admitted(port);
    EXPECT_TRUE(admitted.is_open());
    EXPECT_EQ(loopback_streams(), 5u);
}

TEST_F(WsStreamTest, UpgradesPassTheTokenCheckFirst) {
    const auto port = serve("secret");
    WsClient without(port);
    EXPECT_FALSE(without.is_open());
    EXPECT_EQ(without.response().result_int(), 401u);
    WsClient with(port, {{"Authorization", "Bearer secret"}});
    EXPECT_TRUE(with.is_open());
    EXPECT_EQ(loopback_streams(), 1u);
}

// The client reads nothing while more is published than its socket can take, though less than
// the channel holds: its stream gives its slot back and is told "lagged" (1008) after what it was
// sent, long before the send time-out would cut it.
TEST_F(WsStreamTest, AClientThatStopsReadingIsToldItLags) {
    ConnectionLimits limits;
    limits.send_timeout = std::chrono::minutes(1);
    const auto port = serve(std::nullopt, limits);
    WsClient slow(port, {}, 4096);
    ASSERT_TRUE(slow.is_open());
    constexpr std::size_t kPublished = 200;
    static_assert(kPublished < ws::kEventCapacity);
    const auto text = std::make_shared<const std::string>(4096, 'x');
    for (std::size_t i = 0; i < kPublished; ++i) {
        ASSERT_TRUE(streams_->events.send(ws::WsEvent{text}));
    }
    // The stream is over once the server has begun to close it.
    eventually([&] { return loopback_streams() == 0; });

    std::size_t received = 0;
    boost::system::error_code error;
    while (true) {
        boost::beast::flat_buffer buffer;
        slow.stream().read(buffer, error);
        if (error) {
            break;
        }
        ++received;
    }
    EXPECT_EQ(error, websocket::error::closed);
    EXPECT_EQ(slow.stream().reason().code, websocket::close_code::policy_error);
    EXPECT_EQ(slow.stream().reason().reason, "lagged");
    EXPECT_LT(received, kPublished);
}

// A close frame as a client sends it (masked, code 1000), written without waiting for the answer.
void send_close_frame(WsClient& client) {
    const std::array<std::uint8_t, 8> frame{0x88, 0x82, 0, 0, 0, 0, 0x03, 0xE8};
    boost::asio::write(client.stream().next_layer(), boost::asio::buffer(frame));
}

// The client closes and then neither reads nor hangs up: its admission is back at once, long
// before the rest of the handshake would give up on it.
TEST_F(WsStreamTest, AClosedStreamGivesItsAdmissionBackAtOnce) {
    ConnectionLimits limits;
    limits.send_timeout = std::chrono::minutes(1);
    const auto port = serve(std::nullopt, limits);
    WsClient client(port);
    ASSERT_TRUE(client.is_open());
    EXPECT_EQ(loopback_streams(), 1u);
    send_close_frame(client);
    eventually([&] { return loopback_streams() == 0; });
}

// Such a client holds its connection only for the send time-out: then its address, allowed one
// connection here, is served again.
TEST_F(WsStreamTest, AClientThatKeepsTheSocketAfterTheCloseIsLetGo) {
    ConnectionLimits limits;
    limits.send_timeout = std::chrono::milliseconds(100);
    limits.max_per_loopback_address = 1;
    const auto port = serve(std::nullopt, limits);
    WsClient client(port);
    ASSERT_TRUE(client.is_open());
    send_close_frame(client);
    // Once served, the next try could find the place of this one not yet given back.
    bool served = false;
    eventually([&] {
        served = served || HttpClient(port).try_request("GET", "/ws").has_value();
        return served;
    });
}

}  // namespace
}  // namespace talyx::rpc
