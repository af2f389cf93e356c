// The AI marketplace's list routes over HTTP with 100,000 records in each store, and the chain's
// cheap "/tip" route idle beside the same route while 50 clients flood the list routes. The AI
// services' calls run on their own pool of 4 threads, so the flood waits there and the tip
// keeps the server's network threads: the flooded tip stays near the idle one.

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include <talyx/ai/compute.hpp>
#include <talyx/ai/inference.hpp>
#include <talyx/ai/registry.hpp>
#include <talyx/ai/reputation.hpp>
#include <talyx/node/node.hpp>
#include <talyx/rpc/rpc_server.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "pipeline/pipeline.hpp"
#include "server/http_listener.hpp"
#include "store/store.hpp"

namespace {

namespace ai = talyx::ai;
namespace http = boost::beast::http;
namespace store = talyx::ai::store;
using boost::asio::ip::tcp;
using namespace talyx::rpc;

constexpr std::size_t kRecords = 100'000;
constexpr std::size_t kAddresses = 1'000;
// A client sends its next request only after the last answer, so at most 50 list requests are open
// at once: 4 on the pool's threads and up to 46 waiting.
constexpr std::size_t kFloodClients = 50;
constexpr std::size_t kAiPoolThreads = 4;

// Zero-padded lowercase hex, 64 wide: 26 becomes 62 zeros followed by "1a".
std::string hash_text(std::size_t i) {
    return fmt::format("{:064x}", i);
}

// Addresses repeat after 1,000, so address(1'007) equals address(7) and 100 of the 100,000 records
// fall to each.
std::string address(std::size_t i) {
    return "tlz-address-" + std::to_string(i % kAddresses);
}

template <std::size_t N>
store::Partition partition(const std::filesystem::path& folder,
                           const std::array<std::string_view, N>& names, std::size_t index) {
    return store::Store::open(folder, names).value().partition(index);
}

template <typename Record>
void put(const store::Partition& into, const std::string& key, const Record& record) {
    // A failed write stops the benchmark, since lists timed over a partly filled store could not
    // be compared.
    if (!into.put(key, ai::encode_record(record))) {
        throw std::runtime_error("cannot fill the store");
    }
}

// Every store the list routes read, 100,000 records each, written as the services store them.
void fill(const std::filesystem::path& dir) {
    // The partitions live only until fill returns, so they are released before ServedNode opens
    // the services on the same folders.
    const auto models =
        partition(dir / "ai_registry", std::array<std::string_view, 1>{"models"}, 0);
    const auto inference = partition(dir / "ai_jobs", std::array<std::string_view, 1>{"jobs"}, 0);
    const auto ratings = partition(
        dir / "ai_reputation", std::array<std::string_view, 3>{"ratings", "stakes", "raters"}, 0);
    const auto jobs =
        partition(dir / "ai_protocol", std::array<std::string_view, 2>{"jobs", "disputes"}, 0);
    const auto settlements =
        partition(dir / "ai_settlements", std::array<std::string_view, 1>{"settlements"}, 0);
    const auto workers =
        partition(dir / "ai_workers", std::array<std::string_view, 1>{"workers"}, 0);
    for (std::size_t i = 0; i < kRecords; ++i) {
        const std::string hash = hash_text(i);
        // One second apart, so there are no ties in time here and record 99,999 is the newest.
        const std::uint64_t at = 1'700'000'000 + i;
        put(models, hash, ai::ModelRecord{hash, "model", "1", "a model", address(i), at});
        // The requester is address(i) and the provider address(i + 1). Address 7 is thus the
        // requester of jobs 7, 1,007 and so on and the provider of jobs 6, 1,006 and so on, 200
        // jobs in all. The times are scaled from seconds to milliseconds.
        put(inference, hash,
            ai::InferenceJob{hash, hash, address(i), address(i + 1), 1000,
                             ai::InferenceStatus::completed, hash, at * 1000, at * 1000});
        // The second figure is the first times 1 to 5, so their quotient stays within 1 to 5.
        // Record 13 gets {7, 28, 2}: 13 % 7 + 1 is 7, and 13 % 5 + 1 is 4.
        put(ratings, hash, ai::RatingAccumulator{i % 7 + 1, (i % 7 + 1) * (i % 5 + 1), i % 11});
        put(jobs, hash,
            ai::ComputeJob{hash, ai::ComputeJobType::inference, hash, hash, address(i), 1000,
                           at + 3600, 300, ai::compute_status::Finalized{hash, at + 400}, at,
                           1000});
        put(settlements, hash,
            ai::SettlementRecord{hash, 900, 0, 50, 0, at + 400, ai::SettlementOutcome::success});
        // Every tenth worker is inactive, which leaves 90,000 for the active list. Scores run from
        // 0.5 to 0.999 in 500 steps, so 200 workers share each one; worker 1,251 is active with
        // 0.751.
        put(workers, "tlz-worker-" + std::to_string(i),
            ai::WorkerRegistration{"tlz-worker-" + std::to_string(i), 1000, at, i % 10 != 0,
                                   0.5 + static_cast<double>(i % 500) / 1000.0, i % 40, i % 30,
                                   i % 3});
    }
}

// Service cannot be deduced and is named by the caller. The service is moved out of the result
// into shared ownership, so it need not be copyable.
template <typename Service>
std::shared_ptr<Service> opened(auto result) {
    return std::make_shared<Service>(std::move(result).value());
}

// A node serving every route on two network threads, as a two-core machine runs it, with the
// four AI services open over the filled stores.
class ServedNode {
  public:
    ServedNode() {
        // The stores are filled before the services open them, and the network threads start last,
        // when everything a handler uses is in place.
        fill(dir_.path());
        talyx::node::NodeConfig config;
        config.data_dir = dir_.path() / "chain";
        config.network = talyx::primitives::NetworkKind::devnet;
        HandlerContext services;
        services.node = std::make_shared<talyx::runtime::async::RwLock<talyx::node::Node>>(
            talyx::node::Node::open(config).value());
        services.model_registry = opened<ai::ModelRegistry>(ai::ModelRegistry::open(dir_.path()));
        services.inference_registry =
            opened<ai::InferenceRegistry>(ai::InferenceRegistry::open(dir_.path()));
        services.reputation_registry =
            opened<ai::ReputationRegistry>(ai::ReputationRegistry::open(dir_.path()));
        services.compute_protocol =
            opened<ai::ComputeProtocol>(ai::ComputeProtocol::open(dir_.path()));
        services.ai_pool = std::make_shared<talyx::runtime::async::BlockingPool>(kAiPoolThreads);
        auto pipeline = std::make_shared<const RequestPipeline>(
            Router(all_handlers()), std::make_shared<RateLimiter>(talyx::runtime::unix_seconds),
            std::nullopt, services);
        talyx::node::network::SocketAddress bind;
        bind.ip = talyx::node::network::Ipv4{{127, 0, 0, 1}};
        auto acceptor = listen_on(io_.get_executor(), bind);
        // The port the listener really got is read back here for the clients. This has to come
        // before serve_http, which takes the acceptor away by move.
        port_ = acceptor->local_endpoint().port();
        // The wrapper awaits the server and drops its result, so the task fits TaskHandle<void>.
        // The awaitable is passed as a parameter and not captured, because parameters are kept in
        // the coroutine's frame while the lambda object itself is gone after this statement.
        task_.emplace(talyx::runtime::async::spawn(
            io_.get_executor(), [](auto served) -> boost::asio::awaitable<void> {
                (void)co_await std::move(served);
            }(serve_http(std::move(*acceptor), pipeline, ConnectionLimits{}))));
        // Started after the task is spawned, because run() returns at once on a context that has
        // no work.
        for (int i = 0; i < 2; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }

    // The order matters. The abort is carried out by the network threads, so they must keep
    // running until the task reports its end; stopping the context first would leave this loop
    // waiting forever. Only then is the context stopped, and clearing the vector joins the threads
    // before the other members go.
    ~ServedNode() {
        task_->abort();
        while (!task_->is_finished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        io_.stop();
        threads_.clear();
    }

    std::uint16_t port() const { return port_; }

  private:
    // Members are destroyed from the last up: the directory outlives all the others, and the
    // context outlives the threads that run it.
    talyx::testing::TempDir dir_;
    boost::asio::io_context io_;
    std::uint16_t port_ = 0;
    std::optional<talyx::runtime::async::TaskHandle<void>> task_;
    std::vector<std::jthread> threads_;
};

// Built on first use, outside the timing loops, so the slow fill is paid once and shared by all
// runs.
ServedNode& shared_node() {
    static ServedNode node;
    return node;
}

// One kept-alive connection asking GET requests.
class Client {
  public:
    // The calls on this socket all block, so nobody has to run io_. It is declared before socket_,
    // which is constructed from it.
    explicit Client(std::uint16_t port) : socket_(io_), port_(port) {
        socket_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }

    // Returns only when the whole answer has been read. Version 11 means HTTP/1.1, where the
    // connection stays open by default, so later calls reuse it.
    void get(const std::string& target) {
        http::request<http::string_body> request(http::verb::get, target, 11);
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
        http::write(socket_, request);
        http::response<http::string_body> response;
        // The buffer is a member because a read may take in bytes beyond the current message, and
        // those have to be there for the next read.
        http::read(socket_, buffer_, response);
        // A quick error answer must not count as a fast list.
        if (response.result_int() != 200) {
            throw std::runtime_error(target + " answered " + std::to_string(response.result_int()));
        }
    }

  private:
    boost::asio::io_context io_;
    tcp::socket socket_;
    std::uint16_t port_;
    boost::beast::flat_buffer buffer_;
};

const std::array<std::string, 6> kListRoutes{
    "/ai/models/recent",
    "/ai/inference/jobs/" + address(7),
    "/ai/models/ranked",
    "/ai/compute/jobs/address/" + address(7),
    "/ai/compute/settlements/recent",
    "/ai/compute/workers/active",
};

void BM_ListRoute(benchmark::State& state) {
    const auto& route = kListRoutes[static_cast<std::size_t>(state.range(0))];
    // Connected before the loop, so neither the connection nor the first building of the node is
    // timed.
    Client client(shared_node().port());
    for (auto _ : state) {
        client.get(route);
    }
    state.SetLabel(route);
    state.counters["records"] = static_cast<double>(kRecords);
}
// DenseRange includes both ends, so 0 to 5 gives one run per route. The work is done on the
// server's threads, and only wall time shows it to the client.
BENCHMARK(BM_ListRoute)
    ->DenseRange(0, kListRoutes.size() - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Clients asking the list routes in turn as fast as they are answered, until stopped.
class Flood {
  public:
    explicit Flood(std::uint16_t port) {
        for (std::size_t i = 0; i < kFloodClients; ++i) {
            // Client i starts at route i % 6, client 8 at index 2 for example, so the flood
            // spreads over the six routes from the start instead of moving through them in step.
            threads_.emplace_back([this, port, i] {
                Client client(port);
                for (std::size_t n = i; !stop_; ++n) {
                    client.get(kListRoutes[n % kListRoutes.size()]);
                    ++answered_;
                }
            });
        }
    }
    // Only sets the flag. The joins follow when threads_ is destroyed, and each client finishes
    // the request it is in before it sees the flag.
    ~Flood() { stop_ = true; }

    std::uint64_t answered() const { return answered_; }

  private:
    // The flag and the counter are declared before the threads, so they are still alive while the
    // threads are being joined.
    std::atomic<bool> stop_ = false;
    std::atomic<std::uint64_t> answered_ = 0;
    std::vector<std::jthread> threads_;
};

// The tip alone (the baseline), then with the list routes flooded.
void BM_TipRoute(benchmark::State& state) {
    const bool flooded = state.range(0) != 0;
    ServedNode& node = shared_node();
    // The tip's own connection is open before the flood begins.
    Client client(node.port());
    std::optional<Flood> flood;
    if (flooded) {
        flood.emplace(node.port());
    }
    for (auto _ : state) {
        client.get("/tip");
    }
    state.SetLabel(flooded ? "50 clients flooding the list routes" : "idle");
    // Read while the flood is still running, as proof that list requests were answered during the
    // run. The flood ends when the function returns, so it does not reach into the next run.
    if (flood) {
        state.counters["list_answers"] = static_cast<double>(flood->answered());
    }
}
BENCHMARK(BM_TipRoute)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
