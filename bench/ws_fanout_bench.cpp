// The WebSocket event stream's fan-out: a burst of 256 "new_block" events, each written as JSON
// once, timed until every open stream has read all of them. 1,000 streams beside the baseline of
// one stream in the same run; the ratio of the two is the cost of the fan-out per stream.

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/clock.hpp>

#include "pipeline/pipeline.hpp"
#include "server/http_listener.hpp"
#include "ws/event.hpp"
#include "ws/handler.hpp"
#include "ws/streams.hpp"

namespace {

namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;
using namespace talyx::rpc;

// Runs a real server and its clients in one process over loopback and times bursts of events
// between them. The benchmark thread sends into the shared event streams, two server threads write
// to the sockets, and one client thread reads. An iteration starts the reads, sends the burst and
// blocks on a future that the last stream to finish makes ready.
constexpr std::size_t kBurst = 256;

// The "/ws" route alone, served by two threads. Each connection stands for a client address of
// its own, so that the per-address bound leaves the streams to the total one.
class Server {
  public:
    Server() : streams_(ws::make_event_streams()) {
        HandlerSet handlers;
        ws::add_ws_handler(handlers);
        HandlerContext services;
        services.event_streams = streams_;
        auto pipeline = std::make_shared<const RequestPipeline>(
            Router(handlers), std::make_shared<RateLimiter>(talyx::runtime::unix_seconds),
            std::nullopt, services);
        talyx::node::network::SocketAddress bind;
        bind.ip = talyx::node::network::Ipv4{{127, 0, 0, 1}};
        auto acceptor = listen_on(io_.get_executor(), bind);
        port_ = acceptor->local_endpoint().port();
        PeerOf peer_of = [](const tcp::socket& socket) {
            const auto peer = socket_peer(socket);
            return tcp::endpoint(boost::asio::ip::address_v4(0x0A000000u + peer.port()),
                                 peer.port());
        };
        // The awaitable is passed as a parameter because parameters live in the coroutine's frame;
        // a capture would die with the temporary lambda.
        task_.emplace(talyx::runtime::async::spawn(
            io_.get_executor(), [](auto served) -> boost::asio::awaitable<void> {
                (void)co_await std::move(served);
            }(serve_http(std::move(*acceptor), pipeline, ConnectionLimits{}, peer_of))));
        // Started after the task is spawned, since run() returns at once when the context has no
        // work.
        for (int i = 0; i < 2; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }

    ~Server() {
        // The abort needs running threads to carry it out, so the context is stopped only after
        // the task has finished. Stopping it first could leave this loop waiting forever.
        task_->abort();
        while (!task_->is_finished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        io_.stop();
    }

    std::uint16_t port() const { return port_; }
    ws::EventStreams& streams() { return *streams_; }

  private:
    boost::asio::io_context io_;
    std::shared_ptr<ws::EventStreams> streams_;
    std::uint16_t port_ = 0;
    std::optional<talyx::runtime::async::TaskHandle<void>> task_;
    // Declared last so that it is destroyed first: the threads join before the context they run
    // goes away.
    std::vector<std::jthread> threads_;
};

// Open streams read by one thread.
class Clients {
  public:
    // Connects and handshakes one stream after another with blocking calls; the reader thread
    // starts only when all are open.
    Clients(std::uint16_t port, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            auto& stream =
                streams_.emplace_back(std::make_unique<websocket::stream<tcp::socket>>(io_));
            stream->next_layer().connect(
                tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
            stream->handshake("127.0.0.1:" + std::to_string(port), "/ws");
        }
        thread_ = std::jthread([this] { io_.run(); });
    }

    ~Clients() {
        work_.reset();
        for (auto& stream : streams_) {
            boost::system::error_code ignored;
            stream->next_layer().close(ignored);
        }
        io_.stop();
    }

    // Starts every stream reading `count` messages; the future is ready once all have.
    std::future<void> read_each(std::size_t count) {
        // A promise can be fulfilled only once, so each burst gets a new one. Both it and the
        // counter are set before any read starts, and a second call must wait until the first
        // burst is done.
        done_ = std::promise<void>();
        left_ = streams_.size();
        for (auto& stream : streams_) {
            boost::asio::co_spawn(io_, read(*stream, count), boost::asio::detached);
        }
        return done_.get_future();
    }

  private:
    boost::asio::awaitable<void> read(websocket::stream<tcp::socket>& stream, std::size_t count) {
        boost::beast::flat_buffer buffer;
        for (std::size_t i = 0; i < count; ++i) {
            // Errors come back as values. A throw would skip the countdown below and leave the
            // caller waiting.
            auto [error, read] = co_await stream.async_read(
                buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
            if (error) {
                break;
            }
            // Empties the buffer so that it does not grow over the burst.
            buffer.consume(buffer.size());
        }
        // A stream that stopped on an error counts down as well.
        if (--left_ == 0) {
            done_.set_value();
        }
    }

    boost::asio::io_context io_;
    // Keeps run() from returning while no read is pending, as between two bursts.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        io_.get_executor()};
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> streams_;
    std::atomic<std::size_t> left_ = 0;
    std::promise<void> done_;
    std::jthread thread_;
};

std::vector<talyx::primitives::Block> burst_blocks() {
    std::vector<talyx::primitives::Block> blocks(kBurst);
    for (std::size_t i = 0; i < kBurst; ++i) {
        // Gives every block a different header.
        blocks[i].header.nonce = static_cast<std::uint32_t>(i);
    }
    return blocks;
}

void BM_EventBurstToEveryStream(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto blocks = burst_blocks();
    // Declared before the clients, so the clients close first.
    Server server;
    Clients clients(server.port(), count);
    for (auto _ : state) {
        auto delivered = clients.read_each(kBurst);
        for (const auto& block : blocks) {
            (void)server.streams().events.send(ws::new_block_event(block));
        }
        delivered.wait();
    }
    state.counters["streams"] = static_cast<double>(count);
    state.counters["events"] = static_cast<double>(kBurst);
}
// Wall-clock time, because the work happens on threads other than the benchmark's.
BENCHMARK(BM_EventBurstToEveryStream)
    ->Arg(1)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
