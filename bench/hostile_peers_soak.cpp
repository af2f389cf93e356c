// A soak of a release talyx-node process under hostile peers on loopback, while it mines and an
// honest node syncs its chain from it. After a quiet window, each chosen attack runs in turn
// with a fresh honest node syncing meanwhile, then the node settles. Prints the node's RSS every
// second; per attack its RSS before, at the peak and after settling, its mining rate beside the
// quiet window's, and how far the honest node fell behind. Run by hand; the flags choose the
// attacks and their sizes:
//   talyx-soak-hostile-peers [--node PROGRAM] [--attack NAME[,NAME...]] [--blocks N]
//                            [--window SECONDS] [--settle SECONDS] and the attacks' sizes
// --node runs another build of talyx-node (both nodes), to compare builds under one soak.
// forged-txs: --txs transactions with forged signatures over --peers connections;
// stalls: --stalls connections that announce a frame before their handshake and stall;
// orphans: --orphans junk orphans at the easiest target over 10 connections;
// replayed-signatures: transfers near the frame limit whose inputs repeat one valid signature
//   and spend outputs nobody has, over --transfer-peers connections for --window seconds;
// unread-headers: --header-peers connections sending --header-requests GetHeaders each and
//   never reading, held for --window seconds;
// trickled-frames: --trickle-peers handshaken connections announcing a frame at the limit and
//   sending 1,000 bytes of it every 5 s for --window seconds;
// large-orphans: --large-orphans orphans of about 1.9 MB over --large-orphan-peers connections.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/testing/async_support.hpp>
#include <talyx/testing/hostile_peer.hpp>
#include <talyx/testing/mined_chain.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "hostile_attacks.hpp"
#include "live_node.hpp"
#include "node_process.hpp"

namespace {

using namespace talyx;
using namespace talyx::bench;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;
using node::network::testing::ipv4;

// The defaults of a run without flags. Only three attacks run by default; the others run when
// named with --attack. Counts are plain numbers, while `window` and `settle` are in seconds.
struct Options {
    std::string node_program = TALYX_NODE_BINARY;
    std::vector<std::string> attacks{"forged-txs", "stalls", "orphans"};
    std::size_t txs = 100'000;
    std::size_t peers = 4;
    std::size_t stalls = 1'000;
    std::size_t orphans = 1'000;
    std::size_t transfer_peers = 16;
    std::size_t header_peers = 98;
    std::size_t header_requests = 300;
    std::size_t trickle_peers = 117;
    std::size_t large_orphans = 120;
    std::size_t large_orphan_peers = 4;
    std::size_t blocks = 10'000;
    std::size_t window = 60;
    std::size_t settle = 60;
};

// The names --attack accepts. Each needs a branch in Soak::run_attack: a name listed here without
// one would pass parsing, send nothing and still be reported as a run. An attack that sends
// prepared blocks needs a branch in orphans_for too.
const std::vector<std::string> kAttacks{"forged-txs",          "stalls",         "orphans",
                                        "replayed-signatures", "unread-headers", "trickled-frames",
                                        "large-orphans"};

// Keeps the order given and any repeats, so "stalls,orphans,stalls" runs the stalls twice. One
// unknown name rejects the whole list, and so does a trailing comma, since it leaves an empty
// name.
std::optional<std::vector<std::string>> parse_attacks(std::string_view text) {
    std::vector<std::string> attacks;
    for (auto part : std::views::split(text, ',')) {
        std::string name(part.begin(), part.end());
        if (std::ranges::find(kAttacks, name) == kAttacks.end()) {
            return std::nullopt;
        }
        attacks.push_back(std::move(name));
    }
    return attacks;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    // Maps each numeric flag to the field it sets, so a new size flag needs only a field, an entry
    // here and a mention in the usage text. The pointers refer to the local `options` and are used
    // only within this function.
    const std::map<std::string, std::size_t*> fields{
        {"--txs", &options.txs},
        {"--peers", &options.peers},
        {"--stalls", &options.stalls},
        {"--orphans", &options.orphans},
        {"--transfer-peers", &options.transfer_peers},
        {"--header-peers", &options.header_peers},
        {"--header-requests", &options.header_requests},
        {"--trickle-peers", &options.trickle_peers},
        {"--large-orphans", &options.large_orphans},
        {"--large-orphan-peers", &options.large_orphan_peers},
        {"--blocks", &options.blocks},
        {"--window", &options.window},
        {"--settle", &options.settle}};
    // Flags come in pairs after the program name, so a well-formed argc is odd: "--txs 5" gives 3.
    // An even count means a flag without its value.
    if (argc % 2 == 0) {
        return std::nullopt;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view value = argv[i + 1];
        // --node and --attack take text, so they are handled before the lookup of numeric flags.
        if (std::string_view(argv[i]) == "--node") {
            options.node_program = value;
            continue;
        }
        if (std::string_view(argv[i]) == "--attack") {
            auto attacks = parse_attacks(value);
            if (!attacks) {
                return std::nullopt;
            }
            options.attacks = std::move(*attacks);
            continue;
        }
        // An unknown flag fails here, as does a value that does not start with a digit, such as
        // "-5", or one too large for size_t.
        auto field = fields.find(argv[i]);
        if (field == fields.end() ||
            std::from_chars(value.data(), value.data() + value.size(), *field->second).ec !=
                std::errc{}) {
            return std::nullopt;
        }
    }
    // The transaction count is divided by `peers`, so 0 must not get through. Without transfer or
    // large-orphan peers those attacks would have no connection to send over.
    if (options.peers == 0 || options.transfer_peers == 0 || options.large_orphan_peers == 0) {
        return std::nullopt;
    }
    return options;
}

double megabytes(std::size_t kib) {
    return static_cast<double>(kib) / 1024.0;
}

// Reads the resident size the Linux kernel reports in kB. For "VmRSS:   20480 kB" the text after
// the 6 characters of the label is parsed, skipping the spaces and stopping at the unit: 20480,
// shown as 20.0 MB. Gives 0 if the file or the line is missing, as after the process has exited.
std::size_t rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

// The node's RSS once a second, with the phase running at the time; the peak since the last
// phase began that asked for it.
class RssLog {
  public:
    // Samples on a thread of its own, so readings go on whatever the coroutines are doing. The
    // stop request is looked at once per round, so destruction can take about a second.
    explicit RssLog(pid_t pid)
        : started_(Clock::now()), sampler_([this, pid](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  sample(pid);
                  std::this_thread::sleep_for(std::chrono::seconds(1));
              }
          }) {}

    // Names the phase printed with later samples. Restarting the peak sets it to the latest sample
    // and not to 0, so the peak is never below the size the phase began with. Printing under the
    // lock keeps the heading from falling between a sample and its phase name.
    void enter(std::string phase, bool restart_peak = false) {
        std::lock_guard lock(mutex_);
        phase_ = std::move(phase);
        if (restart_peak) {
            peak_ = latest_;
        }
        std::printf("-- %s\n", phase_.c_str());
        std::fflush(stdout);
    }
    std::size_t latest_kib() {
        std::lock_guard lock(mutex_);
        return latest_;
    }
    std::size_t peak_kib() {
        std::lock_guard lock(mutex_);
        return peak_;
    }

  private:
    void sample(pid_t pid) {
        // The file is read before taking the lock, so callers asking for the latest or peak value
        // do not wait for it.
        const std::size_t kib = rss_kib(pid);
        std::lock_guard lock(mutex_);
        latest_ = kib;
        peak_ = std::max(peak_, kib);
        const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        std::printf("%7.1f s  %-20s RSS %7.1f MB\n", seconds, phase_.c_str(), megabytes(kib));
        std::fflush(stdout);
    }

    Clock::time_point started_;
    std::mutex mutex_;
    std::string phase_ = "start";
    std::size_t latest_ = 0;
    std::size_t peak_ = 0;
    // Declared last: the thread starts only once the mutex and counters exist, and is stopped and
    // joined before they are destroyed.
    std::jthread sampler_;
};

cli::testing::Launch launch(const std::string& program, std::vector<std::string> arguments) {
    cli::testing::Launch launch;
    launch.program = program;
    launch.arguments = std::move(arguments);
    return launch;
}

// The number after the last `marker` in `text`.
std::optional<std::size_t> last_number_after(const std::string& text, std::string_view marker) {
    // Searches from the end because the newest log line counts. Parsing stops at the first
    // character that is not a digit. A missing marker, or one with no number right after it, gives
    // nullopt.
    const auto at = text.rfind(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t number = 0;
    const char* begin = text.data() + at + marker.size();
    if (std::from_chars(begin, text.data() + text.size(), number).ec != std::errc{}) {
        return std::nullopt;
    }
    return number;
}

// Counts over the whole output since the process started, so callers subtract an earlier count to
// get the blocks of a period. It relies on the exact wording of the node's log line, as do the two
// height functions below.
std::size_t blocks_mined(const cli::testing::NodeProcess& process) {
    const std::string text = process.output();
    std::size_t count = 0;
    for (auto at = text.find("Block mined successfully"); at != std::string::npos;
         at = text.find("Block mined successfully", at + 1)) {
        ++count;
    }
    return count;
}

// The miner's tip, from the height it mines at next.
std::size_t miner_height(const cli::testing::NodeProcess& process) {
    // A last line naming height 501 means a tip of 500. Before the first such line the fallback of
    // 1 gives 0 rather than wrapping below zero.
    return last_number_after(process.output(), "Mining block at height ").value_or(1) - 1;
}

// Finds the last "chain_height=" and then the number after the last "->" that follows it:
// "chain_height=120->180" gives 180. Without such text the height is 0, which counts as not
// synced.
std::size_t follower_height(const cli::testing::NodeProcess& process) {
    const std::string text = process.output();
    const auto at = text.rfind("chain_height=");
    if (at == std::string::npos) {
        return 0;
    }
    return last_number_after(text.substr(at), "->").value_or(0);
}

// A fresh honest node syncing from the miner: when it first reached the miner's seeded chain,
// and the most it fell behind the miner after that, sampled once a second.
class HonestFollower {
  public:
    // `miner` is kept by reference in the watching thread and must outlive this object. The node
    // starts on an empty directory, so it has the whole seeded chain to fetch, and binding to port
    // 0 lets it run beside the miner without a clash of ports.
    HonestFollower(const std::string& program, const cli::testing::NodeProcess& miner,
                   std::uint16_t port, std::size_t seeded)
        : node_(launch(program,
                       {"--network", "devnet", "--data-dir", (directory_.path() / "data").string(),
                        "--p2p-bind", "127.0.0.1:0", "--rpc-bind", "127.0.0.1:0", "--peer",
                        "127.0.0.1:" + std::to_string(port)})),
          started_(Clock::now()),
          watch_([this, &miner, seeded](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  sample(miner, seeded);
                  std::this_thread::sleep_for(std::chrono::seconds(1));
              }
          }) {}

    // The order matters. The watching thread reads node_'s output, so it is joined first. Then the
    // node is asked to stop and waited for, so that it no longer uses its data directory when
    // directory_ is destroyed.
    ~HonestFollower() {
        watch_.request_stop();
        watch_.join();
        node_.interrupt();
        node_.wait_exit();
    }

    std::optional<double> synced_after() {
        std::lock_guard lock(mutex_);
        return synced_after_;
    }
    std::size_t largest_lag() {
        std::lock_guard lock(mutex_);
        return largest_lag_;
    }

  private:
    void sample(const cli::testing::NodeProcess& miner, std::size_t seeded) {
        // Both heights are taken before the lock, since each scans a whole process output. They
        // are read one after the other, so the follower may appear ahead of the miner.
        const std::size_t tip = miner_height(miner);
        const std::size_t height = follower_height(node_);
        std::lock_guard lock(mutex_);
        if (!synced_after_ && height >= seeded) {
            synced_after_ = std::chrono::duration<double>(Clock::now() - started_).count();
        }
        // Lag counts only once the seeded chain has been reached, or the initial sync would swamp
        // it. The comparison prevents an unsigned wrap: tip 10,012 and height 10,009 give 3, while
        // a follower ahead of the tip gives 0.
        if (synced_after_) {
            largest_lag_ = std::max(largest_lag_, tip > height ? tip - height : 0);
        }
    }

    talyx::testing::TempDir directory_;
    cli::testing::NodeProcess node_;
    Clock::time_point started_;
    std::mutex mutex_;
    std::optional<double> synced_after_;
    std::size_t largest_lag_ = 0;
    // Declared last, because the thread uses node_, started_ and the mutex from its first sample.
    // directory_ stands before node_ for a like reason: its path goes into the launch arguments.
    std::jthread watch_;
};

// `count` orphans of about `size` bytes each (0: the coinbase alone).
std::vector<primitives::Block> junk_orphans(std::size_t count, std::size_t size) {
    std::printf("mining %zu junk orphans...\n", count);
    std::fflush(stdout);
    std::vector<primitives::Block> orphans;
    for (std::size_t i = 0; i < count; ++i) {
        // The first argument differs for each orphan; the second cycles through 10 to 109.
        orphans.push_back(node::network::testing::junk_orphan(i + 1, 10 + i % 100, size));
    }
    return orphans;
}

// What is reported for one attack. `seconds`, `mined`, `synced_after` and `largest_lag` stop at
// the end of the attack window, while `peak_kib` also covers the settling and `after_kib` is read
// after it. `synced_after` stays empty if the honest node never reached the seeded chain.
struct AttackRun {
    std::string name;
    std::size_t before_kib = 0;
    std::size_t peak_kib = 0;
    std::size_t after_kib = 0;
    double seconds = 0;
    std::size_t mined = 0;
    std::optional<double> synced_after;
    std::size_t largest_lag = 0;
};

// Runs the miner through a quiet window and then the chosen attacks, one after another against the
// same process. Memory still held after one attack therefore shows in the next one's starting
// size. The chain must not be empty, since the header attack reads its first block.
class Soak {
  public:
    Soak(const Options& options, std::vector<primitives::Block> chain)
        : options_(options), chain_(std::move(chain)) {}

    int run() {
        // The chain has to be on disk before the node starts on that directory.
        cli::p2p::testing::write_chain(directory_.path() / "data", chain_);
        cli::testing::NodeProcess miner(
            launch(options_.node_program,
                   {"--network", "devnet", "--data-dir", (directory_.path() / "data").string(),
                    "--p2p-bind", "127.0.0.1:0", "--rpc-bind", "127.0.0.1:0", "--peer",
                    "127.0.0.1:1", "--mine", "--log-level", "info"}));
        // The node was told to bind port 0, so the real port is known only once it is running.
        // Without one there is nothing to attack.
        const auto port = miner.p2p_port();
        if (!port) {
            std::fprintf(stderr, "the node did not start\n");
            return 1;
        }
        // Created after the miner, so on return the sampler stops before the miner object is
        // destroyed.
        RssLog rss(miner.pid());
        std::size_t idle_kib = 0;
        std::size_t quiet_mined = 0;
        std::vector<AttackRun> runs;
        // The coroutine captures locals by reference. That holds because run_async finishes before
        // this statement ends, and the results are used only after it.
        talyx::testing::run_async(
            [&]() -> awaitable<void> {
                rss.enter("quiet");
                const std::size_t before = blocks_mined(miner);
                co_await wait(std::chrono::seconds(options_.window));
                // The window with no attack is the yardstick for later runs: its block count gives
                // the quiet rate and its last sample the idle RSS.
                quiet_mined = blocks_mined(miner) - before;
                idle_kib = rss.latest_kib();
                for (const auto& name : options_.attacks) {
                    runs.push_back(co_await attack(name, miner, *port, rss));
                }
            }(),
            4, std::chrono::hours(10));

        std::printf("\nRSS idle after the quiet window: %.1f MB; blocks mined in %zu s: %zu\n",
                    megabytes(idle_kib), options_.window, quiet_mined);
        const double quiet_rate =
            static_cast<double>(quiet_mined) / static_cast<double>(options_.window);
        for (const auto& run : runs) {
            print(run, idle_kib, quiet_rate);
        }
        // Stopped only after the results are printed. The sampler is still running here, and its
        // readings fall to 0 once the process is gone.
        miner.interrupt();
        miner.wait_exit();
        return 0;
    }

  private:
    static awaitable<void> wait(Clock::duration duration) {
        co_await runtime::async::sleep_for(duration);
    }

    // The blocks an orphan attack sends, made before it starts.
    std::vector<primitives::Block> orphans_for(const std::string& name) const {
        if (name == "orphans") {
            return junk_orphans(options_.orphans, 0);
        }
        if (name == "large-orphans") {
            return junk_orphans(options_.large_orphans, 1'900'000);
        }
        return {};
    }

    awaitable<void> run_attack(const std::string& name, SocketAddress target,
                               const std::vector<primitives::Block>& orphans, AttackTally& tally) {
        // Only the attacks bounded by time take the window; the others are bounded by their counts
        // and may end sooner or later. `orphans` is empty except for the two orphan attacks.
        const auto window = std::chrono::seconds(options_.window);
        if (name == "forged-txs") {
            co_await flood_forged_transactions(target, options_.txs, options_.peers, sources_,
                                               tally);
        } else if (name == "stalls") {
            co_await stall_before_handshake(target, options_.stalls, sources_, tally);
        } else if (name == "orphans") {
            co_await send_orphans(target, orphans, 10, sources_, tally);
        } else if (name == "replayed-signatures") {
            co_await flood_replayed_signatures(target, options_.transfer_peers, window, sources_,
                                               tally);
        } else if (name == "unread-headers") {
            // The parent hash of the first seeded block is the starting point, so the requests
            // cover the chain from its beginning.
            co_await request_headers_unread(target, options_.header_peers, options_.header_requests,
                                            chain_.front().header.prev_block_hash, window, sources_,
                                            tally);
        } else if (name == "trickled-frames") {
            co_await trickle_frames(target, options_.trickle_peers, window, sources_, tally);
        } else if (name == "large-orphans") {
            co_await send_orphans(target, orphans, options_.large_orphan_peers, sources_, tally);
        }
    }

    awaitable<AttackRun> attack(const std::string& name, const cli::testing::NodeProcess& miner,
                                std::uint16_t port, RssLog& rss) {
        AttackRun run;
        run.name = name;
        run.before_kib = rss.latest_kib();
        AttackTally tally;
        // Prepared before the follower starts and before the miner's blocks are counted, so the
        // work of mining the orphans does not lower the rate measured for the attack.
        const auto orphans = orphans_for(name);
        {
            // The follower lives to the end of this block, so it keeps syncing while the node
            // settles. Leaving the block stops it and waits for it to exit.
            HonestFollower follower(options_.node_program, miner, port, chain_.size());
            // Restarts the peak here, after the orphans are made, so that an earlier attack's peak
            // is not reported for this one.
            rss.enter(name, true);
            const std::size_t mined_before = blocks_mined(miner);
            const auto started = Clock::now();
            co_await run_attack(name, ipv4(127, 0, 0, 1, port), orphans, tally);
            // Attacks that end sooner are measured over the window all the same.
            const auto spent = Clock::now() - started;
            // With a window of 60 s, an attack that took 20 s waits another 40 s, while one that
            // took 90 s is measured over 90 s. Rates are divided by the time really spent, so both
            // compare with the quiet rate.
            if (spent < std::chrono::seconds(options_.window)) {
                co_await wait(std::chrono::seconds(options_.window) - spent);
            }
            run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
            run.mined = blocks_mined(miner) - mined_before;
            run.synced_after = follower.synced_after();
            run.largest_lag = follower.largest_lag();
            // Entered without restarting the peak, so memory that still grows after the attack's
            // last message counts towards it.
            rss.enter(name + " settle");
            co_await wait(std::chrono::seconds(options_.settle));
        }
        run.peak_kib = rss.peak_kib();
        run.after_kib = rss.latest_kib();
        // `written` is in bytes for the trickled frames and in messages for the other attacks that
        // count it; the stalls leave it at 0.
        std::printf(
            "%s: %zu messages or bytes written over %zu connections (%zu refused, %zu "
            "closed by the node), Rejects read: %zu\n",
            name.c_str(), tally.written.load(), tally.connections.load(), tally.refused.load(),
            tally.closed_by_node.load(), tally.rejects.load());
        co_return run;
    }

    void print(const AttackRun& run, std::size_t idle_kib, double quiet_rate) const {
        std::printf(
            "%s: RSS before %.1f MB, peak %.1f MB (%+.1f over idle), after %zu s %.1f MB "
            "(%+.1f over idle)\n",
            run.name.c_str(), megabytes(run.before_kib), megabytes(run.peak_kib),
            megabytes(run.peak_kib) - megabytes(idle_kib), options_.settle,
            megabytes(run.after_kib), megabytes(run.after_kib) - megabytes(idle_kib));
        // The ratio compares blocks per second: 90 blocks in 60 s against a quiet 2.0 per second
        // prints 0.75. A quiet window without a block prints 0.00 instead of dividing by zero.
        const double rate = static_cast<double>(run.mined) / run.seconds;
        std::printf("  blocks mined: %zu in %.0f s (%.2f of the quiet rate)\n", run.mined,
                    run.seconds, quiet_rate == 0 ? 0.0 : rate / quiet_rate);
        if (run.synced_after) {
            std::printf(
                "  honest node: synced %zu blocks in %.1f s, then at most %zu behind the "
                "miner\n",
                chain_.size(), *run.synced_after, run.largest_lag);
        } else {
            std::printf("  honest node: did not reach the tip of %zu blocks during the attack\n",
                        chain_.size());
        }
    }

    // Only a reference, so the options must outlive the soak; main keeps them until run returns.
    const Options& options_;
    std::vector<primitives::Block> chain_;
    talyx::testing::TempDir directory_;
    SourceAddresses sources_;
};

}  // namespace

// Exits with 2 for bad arguments, 1 if the node did not start and 0 after a finished soak. The
// figures are only printed: a poor result does not change the exit code.
int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(
            stderr,
            "usage: %s [--node PROGRAM] [--attack forged-txs,stalls,orphans,replayed-signatures,"
            "unread-headers,trickled-frames,large-orphans] [--blocks N] "
            "[--window SECONDS] [--settle SECONDS] [--txs N] [--peers N] [--stalls N] "
            "[--orphans N] [--transfer-peers N] [--header-peers N] "
            "[--header-requests N] [--trickle-peers N] [--large-orphans N] "
            "[--large-orphan-peers N]\n",
            argv[0]);
        return 2;
    }
    // Keeps this process's own log lines out of the printed report. The nodes are separate
    // processes, so their output, which the height and block counts depend on, is not affected.
    runtime::log::discard_output();
    Soak soak(*options, node::testing::load_mined_chain(
                            std::filesystem::path(TALYX_NODE_TEST_DATA_DIR) / "devnet_chain.txt",
                            options->blocks));
    return soak.run();
}
