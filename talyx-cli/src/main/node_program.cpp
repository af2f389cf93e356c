#include "main/node_program.hpp"

#include <algorithm>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <talyx/runtime/async/blocking_pool.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/heap.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/runtime/panic.hpp>

#include "console/console.hpp"
#include "main/ai_services.hpp"
#include "main/connection_caps.hpp"
#include "main/guard_startup.hpp"
#include "main/health_tasks.hpp"
#include "main/mining_loop.hpp"
#include "main/open_file_limit.hpp"
#include "main/open_node.hpp"
#include "main/option_parsers.hpp"
#include "main/peer_network.hpp"
#include "main/rpc_startup.hpp"
#include "main/shutdown.hpp"
#include "main/wallet_dialogue.hpp"

namespace talyx::cli {

namespace {

using boost::asio::awaitable;
using Outcome = std::expected<void, StartupError>;

constexpr std::chrono::seconds kUnwindGrace{5};
// How often memory freed since is given back to the system: rarely enough that a block's write
// seldom finds its pages gone, often enough that a burst leaves nothing resident for long.
constexpr std::chrono::seconds kHeapReturnInterval{10};
// At most this many AI service calls run at once; further requests wait for a thread.
constexpr std::size_t kAiPoolThreads = 4;

void log_banner(const Args& args) {
    TALYX_INFO("talyx_node", "╔{}╗", kSeparator);
    TALYX_INFO("talyx_node", "║           Talyx Network - Blockchain Node                 ║");
    TALYX_INFO("talyx_node", "╚{}╝", kSeparator);
    TALYX_INFO("talyx_node", "");
    TALYX_INFO("talyx_node", "Version: 0.1.0");
    TALYX_INFO("talyx_node", "Network: {}", args.network);
    TALYX_INFO("talyx_node", "Data directory: {}", args.data_dir);
    TALYX_INFO("talyx_node", "RPC bind: {}", args.rpc_bind);
    TALYX_INFO("talyx_node", "P2P bind: {}", args.p2p_bind);
    TALYX_INFO("talyx_node", "Mining: {}", args.mine ? "enabled" : "disabled");
    TALYX_INFO("talyx_node", "");
}

// The account that mining pays: the option, else the operator's wallet on testnet and mainnet,
// else (devnet) the burn address.
awaitable<std::expected<primitives::Hash256, StartupError>> miner_account(
    const Args& args, primitives::NetworkKind network, runtime::async::BlockingPool& pool) {
    primitives::Hash256 account;
    if (args.miner_address) {
        auto parsed = parse_miner_address(*args.miner_address);
        if (!parsed) {
            TALYX_ERROR("talyx_node", "Invalid miner address '{}': {}", *args.miner_address,
                        parsed.error().message());
            co_return std::unexpected(
                StartupError::text("Invalid miner address: " + parsed.error().message()));
        }
        TALYX_INFO("talyx_node", "✓ Mining to address: {}", *args.miner_address);
        account.bytes = *parsed;
        co_return account;
    }
    if (network == primitives::NetworkKind::devnet) {
        TALYX_WARN("talyx_node",
                   "No --miner-address specified; block rewards go to burn address (devnet only)");
        co_return account;
    }
    // The dialogue waits on the operator's typing: off the runtime's threads.
    auto wallet = co_await runtime::async::run_blocking(pool, [] {
        auto console = Console::standard(std::cout);
        return load_or_create_wallet(WalletDialogueOptions{home_folder()}, console);
    });
    if (!wallet) {
        co_return std::unexpected(StartupError::text(wallet.error().message()));
    }
    if (!*wallet) {
        TALYX_ERROR("talyx_node", "Wallet error: {}", wallet->error().message());
        co_return std::unexpected(StartupError::text(wallet->error().message()));
    }
    account.bytes = **wallet;
    co_return account;
}

// One nonce search job per core.
std::size_t search_threads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

awaitable<Outcome> async_main(const Args& args, runtime::async::BlockingPool& pool,
                              std::shared_ptr<runtime::async::BlockingPool> ai_pool) {
    log_banner(args);
    const auto network = parse_network(args.network);
    if (!network) {
        co_return std::unexpected(StartupError::text(network.error().message()));
    }
    auto node = open_node(args, *network);
    if (!node) {
        co_return std::unexpected(std::move(node).error());
    }
    const guard::SharedGuard guard = start_guard(args.data_dir);
    const auto executor = co_await boost::asio::this_coro::executor;
    const auto monitor = start_monitor(*node, executor);
    const ConnectionCaps caps =
        caps_within_descriptor_limit(usual_connection_caps(), raise_open_file_limit());
    auto peer_network = start_peer_network(args, *network, *node, guard, caps, executor);
    if (!peer_network) {
        co_return std::unexpected(std::move(peer_network).error());
    }
    monitor.peers->set(peer_network->peers);
    const AiServices ai_services = open_ai_services(args.data_dir);

    RunningTasks tasks;
    auto rpc =
        co_await start_rpc_server(args, *node, peer_network->service, ai_services,
                                  std::move(ai_pool), guard, monitor.reports, caps, executor);
    if (!rpc) {
        co_return std::unexpected(std::move(rpc).error());
    }
    tasks.rpc = std::move(*rpc);
    if (args.mine) {
        TALYX_INFO("talyx_node", "Starting mining engine...");
        auto account = co_await miner_account(args, *network, pool);
        if (!account) {
            co_return std::unexpected(std::move(account).error());
        }
        TALYX_INFO("talyx_node", "✓ Mining engine started");
        TALYX_INFO("talyx_node", "  Mining interval: {} seconds", args.mining_interval);
        TALYX_INFO("talyx_node", "");
        MiningSettings settings;
        settings.miner_account = *account;
        settings.interval = std::chrono::seconds(args.mining_interval);
        settings.guard = guard;
        settings.search_threads = search_threads();
        tasks.mining = runtime::async::spawn(
            executor, mining_loop(*node, peer_network->peers, pool, settings));
    } else {
        TALYX_INFO("talyx_node", "Mining disabled");
        TALYX_INFO("talyx_node", "");
    }
    tasks.tx_broadcast = start_tx_broadcast(*node, peer_network->peers, executor);
    start_watchdog(*node, peer_network->peers, executor);
    (void)runtime::async::spawn(executor,
                                runtime::return_free_heap_memory_every(kHeapReturnInterval));

    ShutdownSignal shutdown_signal(executor);
    TALYX_INFO("talyx_node", "{}", kSeparator);
    TALYX_INFO("talyx_node", "Node is running. Press Ctrl+C to stop.");
    TALYX_INFO("talyx_node", "{}", kSeparator);
    TALYX_INFO("talyx_node", "");
    co_await run_until_shutdown(shutdown_signal, std::move(tasks), *node, peer_network->peers);
    co_return Outcome{};
}

}  // namespace

int run_node_program(const Args& args) {
    init_logging(args.log_level, std::cerr);
    Outcome outcome;
    {
        // Declared first, destroyed last: the tasks still pending when it goes hold the node, so
        // the chain database closes with it, after every thread has stopped.
        boost::asio::io_context context;
        {
            // A nonce search still running when the mining task was stopped ends within its next
            // batch of nonces; the pool waits for it before the context goes. The search takes
            // every core.
            runtime::async::BlockingPool pool(std::max<std::size_t>(2, search_threads()));
            // The AI services' store work, apart from the nonce search so neither waits on the
            // other.
            auto ai_pool = std::make_shared<runtime::async::BlockingPool>(kAiPoolThreads);
            auto done =
                boost::asio::co_spawn(boost::asio::make_strand(context),
                                      async_main(args, pool, ai_pool), boost::asio::use_future);
            const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
            std::vector<std::jthread> workers;
            workers.reserve(threads);
            for (unsigned i = 0; i < threads; ++i) {
                workers.emplace_back([&context] { context.run(); });
            }
            try {
                outcome = done.get();
            } catch (...) {
                // The panic hook writes the report.
                (void)runtime::report_escaped(std::current_exception());
                context.stop();
                return 101;
            }
            // Every task unwinds on the workers and lets go of the node; the context then runs
            // out of work. A task still unwinding after the grace period is cut off.
            runtime::async::abort_all_tasks();
            const auto deadline = std::chrono::steady_clock::now() + kUnwindGrace;
            while (!context.stopped() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            context.stop();
        }
    }
    if (!outcome) {
        std::cerr << "Error: " << outcome.error().debug_form << '\n';
        return 1;
    }
    return 0;
}

}  // namespace talyx::cli
