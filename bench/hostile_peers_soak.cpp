// A soak of a release talyx-node process under hostile peers on loopback, while it mines and an
// honest peer syncs its chain from it: transactions with forged signatures over several
// connections, then connections that announce a near-limit frame before their handshake and
// stall, then junk orphans at the easiest target. Prints the node's RSS every second, its mining
// rate during the orphans beside a quiet window of the same length measured first in the same
// run, and when the honest peer reached the chain's tip. Run by hand; the flags make it small:
//   talyx-soak-hostile-peers [--txs N] [--peers N] [--stalls N] [--orphans N] [--blocks N]
//                            [--window SECONDS] [--settle SECONDS]

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/testing/async_support.hpp>
#include <talyx/testing/hostile_peer.hpp>
#include <talyx/testing/mined_chain.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "live_node.hpp"
#include "node_process.hpp"

namespace {

using namespace talyx;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;
using node::network::SocketAddress;
using node::network::testing::HostilePeer;
using node::network::testing::ipv4;

struct Options {
    std::size_t txs = 100'000;
    std::size_t peers = 4;
    std::size_t stalls = 1'000;
    std::size_t orphans = 1'000;
    std::size_t blocks = 10'000;
    std::size_t window = 60;
    std::size_t settle = 60;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    const std::map<std::string, std::size_t*> fields{
        {"--txs", &options.txs},       {"--peers", &options.peers},
        {"--stalls", &options.stalls}, {"--orphans", &options.orphans},
        {"--blocks", &options.blocks}, {"--window", &options.window},
        {"--settle", &options.settle}};
    for (int i = 1; i + 1 < argc; i += 2) {
        auto field = fields.find(argv[i]);
        const std::string_view value = argv[i + 1];
        if (field == fields.end() ||
            std::from_chars(value.data(), value.data() + value.size(), *field->second).ec !=
                std::errc{}) {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || options.peers == 0) {
        return std::nullopt;
    }
    return options;
}

double megabytes(std::size_t kib) {
    return static_cast<double>(kib) / 1024.0;
}

std::size_t rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

// The node's RSS once a second, with the phase running at the time.
class RssLog {
  public:
    explicit RssLog(pid_t pid)
        : started_(Clock::now()), sampler_([this, pid](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  sample(pid);
                  std::this_thread::sleep_for(std::chrono::seconds(1));
              }
          }) {}

    void enter(std::string phase) {
        std::lock_guard lock(mutex_);
        phase_ = std::move(phase);
        std::printf("-- %s\n", phase_.c_str());
        std::fflush(stdout);
    }
    std::size_t start_kib() const { return start_; }
    std::size_t peak_kib() const { return peak_; }

  private:
    void sample(pid_t pid) {
        const std::size_t kib = rss_kib(pid);
        std::lock_guard lock(mutex_);
        if (start_ == 0) {
            start_ = kib;
        }
        peak_ = std::max<std::size_t>(peak_, kib);
        const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        std::printf("%7.1f s  %-10s RSS %7.1f MB\n", seconds, phase_.c_str(), megabytes(kib));
        std::fflush(stdout);
    }

    Clock::time_point started_;
    std::mutex mutex_;
    std::string phase_ = "start";
    std::atomic<std::size_t> start_{0};
    std::atomic<std::size_t> peak_{0};
    std::jthread sampler_;
};

// Each hostile connection comes from its own /24 of 127/8, clear of 127.0.0.1 (the honest peer),
// so that neither the per-subnet limit nor one connection's ban stops the next.
class SourceAddresses {
  public:
    SourceAddresses() = default;
    SocketAddress next() {
        const std::size_t n = next_++;
        return ipv4(127, static_cast<std::uint8_t>(2 + (n / 256) % 250),
                    static_cast<std::uint8_t>(n % 256), 1, 0);
    }

  private:
    std::atomic<std::size_t> next_{0};
};

struct FloodResult {
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> rejects{0};
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> refused{0};
};

// Writes `count` forged transactions, reconnecting from a new address whenever the node drops
// the connection; gives up after many connections in a row that carry nothing.
awaitable<void> flood_transactions(SocketAddress node, std::size_t first, std::size_t count,
                                   SourceAddresses& sources, FloodResult& result) {
    std::size_t sent = 0;
    for (int idle = 0; sent < count && idle < 200;) {
        auto peer = co_await HostilePeer::connect(node, sources.next());
        if (!peer || !co_await peer->handshake("devnet", 0)) {
            ++result.refused;
            ++idle;
            continue;
        }
        ++result.connections;
        co_await peer->start_reading();
        const std::size_t written =
            co_await peer->flood(count - sent, [&](std::size_t i) -> node::network::NetworkMessage {
                return node::network::message::Tx{
                    node::network::testing::forged_transfer(first + sent + i)};
            });
        sent += written;
        idle = written == 0 ? idle + 1 : 0;
        peer->close();
        co_await peer->wait_closed();
        result.rejects += peer->tally().rejects;
    }
    result.written += sent;
}

// Connections that announce a frame near the limit before any handshake and send only part of
// it, in batches under the inbound cap; counts those the node closed on its own.
awaitable<std::size_t> stall(SocketAddress node, std::size_t count, SourceAddresses& sources) {
    constexpr std::size_t kBatch = 100;
    const std::uint8_t version_type =
        node::network::message_type(node::network::message::Version{});
    std::size_t closed_by_node = 0;
    for (std::size_t done = 0; done < count;) {
        std::vector<HostilePeer> batch;
        for (; batch.size() < kBatch && done < count; ++done) {
            auto peer = co_await HostilePeer::connect(node, sources.next());
            if (peer && co_await peer->announce(version_type, 1'999'999, 1'000)) {
                co_await peer->start_reading();
                batch.push_back(std::move(*peer));
            }
        }
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (auto& peer : batch) {
            while (!peer.tally().closed && Clock::now() < deadline) {
                co_await runtime::async::sleep_for(std::chrono::milliseconds(5));
            }
            closed_by_node += peer.tally().closed ? 1 : 0;
            peer.close();
        }
    }
    co_return closed_by_node;
}

// Sends the orphans over `peers` connections, each from its own address.
awaitable<void> send_orphans(SocketAddress node, const std::vector<primitives::Block>& orphans,
                             std::size_t peers, SourceAddresses& sources) {
    std::vector<HostilePeer> senders;
    for (std::size_t i = 0; i < peers; ++i) {
        auto peer = co_await HostilePeer::connect(node, sources.next());
        if (peer && co_await peer->handshake("devnet", 0)) {
            co_await peer->start_reading();
            senders.push_back(std::move(*peer));
        }
    }
    for (std::size_t i = 0; i < orphans.size() && !senders.empty(); ++i) {
        (void)co_await senders[i % senders.size()].send(node::network::message::Block{orphans[i]});
    }
    for (auto& peer : senders) {
        peer.close();
    }
}

std::size_t blocks_mined(const cli::testing::NodeProcess& process) {
    const std::string text = process.output();
    std::size_t count = 0;
    for (auto at = text.find("Block mined successfully"); at != std::string::npos;
         at = text.find("Block mined successfully", at + 1)) {
        ++count;
    }
    return count;
}

awaitable<void> wait_seconds(std::size_t seconds) {
    co_await runtime::async::sleep_for(std::chrono::seconds(seconds));
}

int run(const Options& options) {
    runtime::log::discard_output();
    const auto chain = node::testing::load_mined_chain(
        std::filesystem::path(TALYX_NODE_TEST_DATA_DIR) / "devnet_chain.txt", options.blocks);
    std::printf("mining %zu junk orphans...\n", options.orphans);
    std::fflush(stdout);
    std::vector<primitives::Block> orphans;
    for (std::size_t i = 0; i < options.orphans; ++i) {
        orphans.push_back(node::network::testing::junk_orphan(i + 1, 10 + i % 100));
    }

    talyx::testing::TempDir directory;
    cli::p2p::testing::write_chain(directory.path() / "data", chain);
    cli::testing::NodeProcess process({"--network", "devnet", "--data-dir",
                                       (directory.path() / "data").string(), "--p2p-bind",
                                       "127.0.0.1:0", "--rpc-bind", "127.0.0.1:0", "--peer",
                                       "127.0.0.1:1", "--mine", "--log-level", "info"});
    const auto port = process.p2p_port();
    if (!port) {
        std::fprintf(stderr, "the node did not start\n");
        return 1;
    }
    const SocketAddress target = ipv4(127, 0, 0, 1, *port);
    RssLog rss(process.pid());
    SourceAddresses sources;
    FloodResult flood;
    std::size_t stalls_closed = 0;
    std::size_t quiet_mined = 0;
    std::size_t flood_mined = 0;
    std::optional<double> synced_after;

    talyx::testing::run_async(
        [&]() -> awaitable<void> {
            rss.enter("quiet");
            const std::size_t before_quiet = blocks_mined(process);
            co_await wait_seconds(options.window);
            quiet_mined = blocks_mined(process) - before_quiet;

            // The honest peer, another node, starts syncing with the flood.
            talyx::testing::TempDir honest_directory;
            cli::testing::NodeProcess honest(
                {"--network", "devnet", "--data-dir", (honest_directory.path() / "data").string(),
                 "--p2p-bind", "127.0.0.1:0", "--rpc-bind", "127.0.0.1:0", "--peer",
                 "127.0.0.1:" + std::to_string(*port)});
            const auto sync_started = Clock::now();
            const std::string tip_reached = "chain_height=" + std::to_string(chain.size() - 1) +
                                            "->" + std::to_string(chain.size());
            std::jthread watch([&](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    if (honest.output().find(tip_reached) != std::string::npos) {
                        synced_after =
                            std::chrono::duration<double>(Clock::now() - sync_started).count();
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            });

            rss.enter("txs");
            const std::size_t share = options.txs / options.peers;
            std::vector<runtime::async::TaskHandle<void>> floods;
            for (std::size_t p = 0; p < options.peers; ++p) {
                floods.push_back(runtime::async::spawn(
                    co_await boost::asio::this_coro::executor,
                    flood_transactions(target, p * share, share, sources, flood)));
            }
            for (auto& task : floods) {
                co_await task.join();
            }

            rss.enter("stalls");
            stalls_closed = co_await stall(target, options.stalls, sources);

            rss.enter("orphans");
            const std::size_t before_orphans = blocks_mined(process);
            const auto orphans_started = Clock::now();
            co_await send_orphans(target, orphans, 10, sources);
            const auto spent = Clock::now() - orphans_started;
            if (spent < std::chrono::seconds(options.window)) {
                co_await runtime::async::sleep_for(std::chrono::seconds(options.window) - spent);
            }
            flood_mined = blocks_mined(process) - before_orphans;

            rss.enter("settle");
            co_await wait_seconds(options.settle);
            watch.request_stop();
            watch.join();
            honest.interrupt();
            honest.wait_exit();
        }(),
        4, std::chrono::hours(10));

    const std::size_t end_kib = rss_kib(process.pid());
    std::printf(
        "\nforged transactions written: %zu over %zu connections (%zu refused), "
        "Rejects read: %zu\n",
        flood.written.load(), flood.connections.load(), flood.refused.load(), flood.rejects.load());
    std::printf("pre-handshake stalls closed by the node within 5 s: %zu of %zu\n", stalls_closed,
                options.stalls);
    std::printf("RSS: start %.1f MB, peak %.1f MB (+%.1f), after settling %.1f MB (%+.1f)\n",
                megabytes(rss.start_kib()), megabytes(rss.peak_kib()),
                megabytes(rss.peak_kib()) - megabytes(rss.start_kib()), megabytes(end_kib),
                megabytes(end_kib) - megabytes(rss.start_kib()));
    std::printf("blocks mined in %zu s: quiet %zu, with the orphan flood %zu (ratio %.2f)\n",
                options.window, quiet_mined, flood_mined,
                quiet_mined == 0
                    ? 0.0
                    : static_cast<double>(flood_mined) / static_cast<double>(quiet_mined));
    if (synced_after) {
        std::printf("honest peer synced %zu blocks in %.1f s\n", chain.size(), *synced_after);
    } else {
        std::printf("honest peer did not reach the tip of %zu blocks\n", chain.size());
    }
    process.interrupt();
    process.wait_exit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s [--txs N] [--peers N] [--stalls N] [--orphans N] [--blocks N] "
                     "[--window SECONDS] [--settle SECONDS]\n",
                     argv[0]);
        return 2;
    }
    return run(*options);
}
