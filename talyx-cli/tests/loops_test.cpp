// The mining loop and the transaction broadcast loop, run against a devnet node in this process
// with a peer whose far end is a plain queue.

#include <gtest/gtest.h>

#include <talyx/runtime/async/task.hpp>
#include <talyx/testing/mined_chain.hpp>
#include <talyx/testing/node_fixture.hpp>

#include "main/mining_loop.hpp"
#include "main/nonce_search.hpp"
#include "main/tx_broadcast_loop.hpp"
#include "p2p/p2p_test_support.hpp"

namespace talyx::cli {
namespace {

using boost::asio::awaitable;
using node::network::testing::run_async;
using node::network::testing::wait_until;
using namespace node::network;

using node::testing::kPayee;
// The folder comes from a build-time macro, so the tests find their data whatever the working
// directory is.
const std::filesystem::path kData = TALYX_NODE_TEST_DATA_DIR;

// A devnet node behind its lock, its chain built before it is shared.
struct SharedNode {
    // Block h pays payees[h - 1] when there is one, else kPayee.
    explicit SharedNode(std::uint32_t height = 0, const std::vector<Hash256>& payees = {}) {
        node::NodeConfig config;
        config.data_dir = directory.path();
        config.network = primitives::NetworkKind::devnet;
        auto opened = node::Node::open(config).value();
        // The loop starts at 1 because a freshly opened node already has a best block, on whose
        // hash the first mined block builds. With height 0 the loop does nothing and the node
        // stays on that block.
        for (std::uint32_t h = 1; h <= height; ++h) {
            // The parent is read again on each pass, so every block depends on the one before
            // having been accepted. With three payees and height 8, blocks 1 to 3 pay those three
            // and blocks 4 to 8 pay kPayee.
            auto block = node::testing::mined_block(*opened.chain_state().best_block_hash(), h,
                                                    h <= payees.size() ? payees[h - 1] : kPayee);
            // Kept in height order, so blocks[h - 1] is the block at height h. The broadcast test
            // takes the outputs it spends from here.
            blocks.push_back(block);
            EXPECT_TRUE(opened.process_block(block, std::nullopt));
        }
        // The node moves into the lock last. From here on it is reached only through the handle,
        // which the loops under test share.
        handle = std::make_shared<runtime::async::RwLock<node::Node>>(std::move(opened));
    }

    // On blocks mined before, processed in order.
    explicit SharedNode(const std::vector<primitives::Block>& chain) {
        node::NodeConfig config;
        config.data_dir = directory.path();
        config.network = primitives::NetworkKind::devnet;
        auto opened = node::Node::open(config).value();
        for (const auto& block : chain) {
            EXPECT_TRUE(opened.process_block(block, std::nullopt));
        }
        // Keeps the same layout as the mining constructor when the chain begins at height 1:
        // blocks[h - 1] is height h.
        blocks = chain;
        handle = std::make_shared<runtime::async::RwLock<node::Node>>(std::move(opened));
    }

    // Does not wait for the lock: while a writer holds it the answer is 0, the same as for a chain
    // without a best height. That suits polling for a height to be reached, where 0 just means
    // asking again.
    std::uint32_t height() {
        auto held = handle->try_read();
        return held ? (*held)->chain_state().best_height().value_or(0) : 0;
    }

    // Declared first so that it is destroyed last: the handle lets go of the node before the
    // folder holding its data is removed.
    talyx::testing::TempDir directory;
    std::vector<primitives::Block> blocks;
    NodeHandle handle;
};

// A Ready peer whose far end is the returned queue.
awaitable<std::shared_ptr<OutboundQueue>> ready_peer(PeerManager& peers, std::uint8_t subnet) {
    // The queue runs on the executor of the calling coroutine, so this must be awaited inside the
    // same run_async as the loop that fills the queue.
    auto queue = std::make_shared<OutboundQueue>(co_await boost::asio::this_coro::executor);
    auto id =
        (co_await peers.register_peer(p2p::testing::ipv4(10, 0, subnet, 1, 9000), false)).value();
    // The sender is in place before the handshake messages are handled. Its second part is a
    // callback that does nothing, as there is no connection behind this peer.
    EXPECT_TRUE(co_await peers.set_sender(id, PeerSender{queue, [] {}}));
    // Plays the far side of the handshake: its version, then its acknowledgement. The network name
    // is the one the tests give their PeerManager.
    EXPECT_TRUE(co_await peers.handle_handshake_message(id, new_version("talyx-dev-1", 0)));
    EXPECT_TRUE(co_await peers.handle_handshake_message(id, message::VerAck{}));
    co_return queue;
}

// Takes only what is queued at this moment and does not wait for more: next() is awaited only
// while bytes remain. An empty queue gives an empty vector.
awaitable<std::vector<NetworkMessage>> drain(OutboundQueue& queue) {
    std::vector<NetworkMessage> messages;
    while (queue.queued_bytes() > 0) {
        auto frame = co_await queue.next();
        messages.push_back(decode(**frame).value());
    }
    co_return messages;
}

TEST(NonceSearch, AStopRequestEndsTheSearch) {
    primitives::BlockHeader impossible;
    impossible.difficulty_target = 0x03000001;
    std::atomic<bool> stop{false};
    // Filled beforehand, so that an empty result at the end can only have been written by the
    // search.
    std::optional<primitives::BlockHeader> result{impossible};
    std::jthread searcher(
        [&] { result = search_header(impossible, consensus::NonceRange{}, stop); });
    // The request may land before the thread has begun searching or in the middle of it; both must
    // end without a header.
    stop = true;
    // The thread writes result by reference, so it must have ended before result is read.
    searcher.join();
    EXPECT_FALSE(result.has_value());
}

// Devnet-like: about one header in 65,536 passes, so every share holds many solutions.
primitives::BlockHeader split_search_header(std::uint32_t bits) {
    // The fields are fixed and the nonce is left at its default, so two calls with the same bits
    // give equal headers and their searches can be compared.
    primitives::BlockHeader header;
    header.version = 1;
    header.timestamp = 1'700'000'000;
    header.difficulty_target = bits;
    header.merkle_root.bytes[0] = 0x5e;
    return header;
}

// The easy target is for searches that must succeed, the impossible one for searches that must
// still be running when they are stopped.
constexpr std::uint32_t kEasyBits = 0x1f00ffff;
constexpr std::uint32_t kImpossibleBits = 0x03000001;

std::optional<primitives::BlockHeader> run_split_search(std::size_t threads,
                                                        const primitives::BlockHeader& header,
                                                        std::shared_ptr<SearchControl> control) {
    // One thread per job, so that no share has to wait for another to finish. The pool outlives
    // the search because run_async returns only when split_search has.
    runtime::async::BlockingPool pool(threads);
    return run_async(split_search(pool, threads, header, std::move(control)));
}

TEST(SplitSearch, FindsANonceThatMeetsTheTargetInOneOfTheShares) {
    // One job has no split at all, and three cannot divide a power-of-two nonce space into equal
    // shares.
    for (const std::size_t threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        const auto header = split_search_header(kEasyBits);
        auto control = std::make_shared<SearchControl>();
        const auto found = run_split_search(threads, header, control);
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(consensus::check_proof_of_work(found->hash(), found->difficulty_target));
        // Putting the original nonce back and comparing whole headers shows that the search
        // changed no other field.
        primitives::BlockHeader same_but_nonce = *found;
        same_but_nonce.nonce = header.nonce;
        EXPECT_EQ(same_but_nonce, header);
        // The winner stopped the other jobs.
        EXPECT_TRUE(control->stop.load());
        // The two flags mean different things: a win raises stop alone, while cancelled marks a
        // search that was given up.
        EXPECT_FALSE(control->cancelled.load());
    }
}

// A lone job's share is every nonce, searched in order.
TEST(SplitSearch, ALoneJobFindsWhatOneSearchFinds) {
    // mine_nonce writes the nonce it finds into its argument, so it works on a copy and the split
    // search still gets the untouched header. With several jobs another share could win with a
    // different nonce, hence the single job here.
    auto header = split_search_header(kEasyBits);
    auto expected = header;
    ASSERT_TRUE(consensus::mine_nonce(expected).found);
    const auto found = run_split_search(1, header, std::make_shared<SearchControl>());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, expected);
}

TEST(SplitSearch, CancellingStopsEveryJob) {
    const auto header = split_search_header(kImpossibleBits);
    auto control = std::make_shared<SearchControl>();
    runtime::async::BlockingPool pool(4);
    std::optional<primitives::BlockHeader> found{header};
    run_async([&]() -> awaitable<void> {
        // Spawned rather than awaited, so that this coroutine stays free to cancel the search
        // while it runs.
        auto search = runtime::async::spawn(co_await boost::asio::this_coro::executor,
                                            split_search(pool, 4, header, control));
        // Gives the jobs time to start, so that the cancellation meets running searches. The check
        // that follows confirms the search has not ended by itself.
        co_await runtime::async::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(search.is_finished());
        control->cancel();
        found = (co_await search.join()).value();
    }());
    // The search returned only after all four jobs had ended.
    EXPECT_FALSE(found.has_value());
}

// A nonce found after the search was given up is never handed out.
TEST(SplitSearch, NothingIsReturnedOnceCancelled) {
    auto control = std::make_shared<SearchControl>();
    // Set directly instead of through cancel(), so this flag alone is raised here. The easy target
    // has solutions in every share, so an empty result comes from the flag and not from a lack of
    // nonces.
    control->cancelled = true;
    EXPECT_FALSE(run_split_search(3, split_search_header(kEasyBits), control).has_value());
}

MiningSettings quick_settings() {
    MiningSettings settings;
    settings.miner_account = kPayee;
    settings.interval = std::chrono::seconds(0);
    return settings;
}

// Runs the mining loop, with one ready peer, until `done` holds; returns what the peer was sent.
std::vector<NetworkMessage> mine_while_not(SharedNode& node, const MiningSettings& settings,
                                           const std::function<bool()>& done) {
    PeerManager peers("talyx-dev-1");
    // The pool is sized from the same setting the loop reads. Like peers, it is declared outside
    // the coroutine because the loop uses it by reference.
    runtime::async::BlockingPool pool(settings.search_threads);
    std::vector<NetworkMessage> sent;
    run_async([&]() -> awaitable<void> {
        auto queue = co_await ready_peer(peers, 1);
        auto mining = runtime::async::spawn(co_await boost::asio::this_coro::executor,
                                            mining_loop(node.handle, peers, pool, settings));
        co_await wait_until(done);
        // Abort only asks the loop to end; the join after it waits until it has. Draining later
        // than that means no block can still be queued behind the drain.
        mining.abort();
        (void)co_await mining.join();
        sent = co_await drain(*queue);
        co_await p2p::testing::forget_peers(peers);
    }());
    return sent;
}

// The same until the node reaches `height`.
std::vector<NetworkMessage> mine_until(SharedNode& node, const MiningSettings& settings,
                                       std::uint32_t height) {
    // At least, not exactly: the loop keeps mining between two polls and may already be past the
    // height.
    return mine_while_not(node, settings, [&] { return node.height() >= height; });
}

TEST(MiningLoop, MinesOnTheTipAndSendsEachBlockToReadyPeers) {
    SharedNode node;
    talyx::testing::LogCapture log;
    auto sent = mine_until(node, quick_settings(), 3);
    // More than three is allowed, since the loop may finish further blocks before it is aborted.
    EXPECT_GE(sent.size(), 3u);
    for (const auto& message : sent) {
        EXPECT_TRUE(std::holds_alternative<message::Block>(message));
    }
    const auto text = log.text();
    EXPECT_NE(text.find("⛏  Mining block at height 1..."), std::string::npos);
    EXPECT_NE(text.find("  Total mined: 3"), std::string::npos);
    EXPECT_NE(text.find("✓ Block broadcast to 1 peers"), std::string::npos);
}

TEST(MiningLoop, MinesWithTheSearchSplitOverThreads) {
    SharedNode node;
    auto settings = quick_settings();
    settings.search_threads = 3;
    talyx::testing::LogCapture log;
    mine_until(node, settings, 2);
    EXPECT_NE(log.text().find("  Total mined: 2"), std::string::npos);
    // Reaching height 2 alone would not show this: a round that ran out of nonces could have been
    // followed by one that succeeded.
    EXPECT_EQ(log.text().find("Nonce space exhausted"), std::string::npos);
}

// Six orphans and a ready peer pause mining, but never longer than the longest wait.
TEST(MiningLoop, OrphansPauseMiningOnlyForAWhile) {
    SharedNode node(1);
    {
        // The lock is free as no loop runs yet. The scope gives it back before mining starts,
        // which needs the node itself.
        auto held = node.handle->try_write();
        // No block has this hash, so the orphans can never be connected and stay pending
        // throughout the test.
        Hash256 unknown{{9}};
        // The salt is all that differs between the six blocks; without it they would be one block
        // repeated.
        for (std::uint32_t salt = 0; salt < 6; ++salt) {
            auto orphan = node::testing::mined_block(unknown, 5, kPayee, {}, salt);
            // Being kept as an orphan counts as success here, so the size of the pool is checked
            // separately below.
            EXPECT_TRUE((*held)->process_block(orphan, "PeerId(1)"));
        }
        EXPECT_EQ((*held)->orphan_pool().size(), 6u);
    }
    auto settings = quick_settings();
    // Short times keep the test quick: three pauses of 10 ms fill the longest wait of 30 ms.
    settings.orphan_pause = std::chrono::milliseconds(10);
    settings.longest_orphan_wait = std::chrono::milliseconds(30);
    talyx::testing::LogCapture log;
    // The chain starts at height 1, so reaching 2 takes a block mined while the orphans still lack
    // their parent.
    mine_until(node, settings, 2);
    EXPECT_NE(log.text().find("⏳ Pausing mining — 6 orphan blocks pending (syncing with 1 peers)"),
              std::string::npos);
}

// Past the retarget window the tip requires more work than devnet's easiest target: 30 orphans
// at that target never pause mining, 6 blocks of the real chain at the tip's target do.
TEST(MiningLoop, OnlyOrphansAtTheTipsTargetPauseMining) {
    // Loaded rather than mined, because blocks past the retarget window take long to find.
    // chain[i] is the block at height i + 1.
    const auto chain = node::testing::load_mined_chain(kData / "devnet_chain.txt", 68);
    struct Case {
        const char* name;
        bool real_chain;
        // The log line that ends the run, whereas pauses says whether the pausing line may be in
        // the log by then.
        std::string awaited;
        bool pauses;
    };
    const Case cases[] = {
        {"30 orphans at the easiest target", false, "⛏  Mining block at height 62...", false},
        {"6 orphans of the real chain", true,
         "⏳ Pausing mining — 6 orphan blocks pending (syncing with 1 peers)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first 61 blocks put the tip at height 61, so the next one to mine is 62, as the
        // first case awaits.
        SharedNode node({chain.begin(), chain.begin() + 61});
        {
            auto held = node.handle->try_write();
            if (c.real_chain) {
                // Heights 63 to 68, whose parent at 62 is missing.
                for (std::size_t i = 62; i < 68; ++i) {
                    // Index 62 is height 63. Leaving out chain[61], the block at height 62, keeps
                    // all six from connecting.
                    EXPECT_TRUE((*held)->process_block(chain[i], "PeerId(1)"));
                }
            } else {
                for (std::uint32_t salt = 0; salt < 30; ++salt) {
                    // The parent is unknown and the salt makes each block distinct, so all 30 are
                    // separate orphans. Odd and even salts then split them evenly, 15 for each of
                    // two peers.
                    auto junk = node::testing::mined_block(Hash256{{9}}, 5, kPayee, {}, salt);
                    EXPECT_TRUE((*held)->process_block(junk, salt % 2 ? "PeerId(1)" : "PeerId(2)"));
                }
            }
        }
        talyx::testing::LogCapture log;
        // The search at the tip's target is long: the loop is stopped once the line shows.
        mine_while_not(node, quick_settings(),
                       [&] { return log.text().find(c.awaited) != std::string::npos; });
        // Works in both directions: the junk must not have caused a pause by the time mining
        // starts, and the real blocks must have.
        EXPECT_EQ(log.text().find("⏳ Pausing mining") != std::string::npos, c.pauses);
    }
}

// The pool grows from 0 to 2, then to 3: the second round sends only the new transaction.
TEST(TxBroadcastLoop, SendsOnlyWhatItHasNotSentBefore) {
    std::vector<crypto::KeyPair> owners;
    for (std::uint8_t seed = 1; seed <= 3; ++seed) {
        owners.push_back(node::testing::test_key(seed));
    }
    // Blocks 1 to 3 pay one owner each. The five after them pay kPayee and put more depth on the
    // outputs to be spent.
    SharedNode node(8, {owners[0].pubkey_hash(), owners[1].pubkey_hash(), owners[2].pubkey_hash()});
    std::vector<primitives::Transaction> transfers;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        // The first transaction of block i + 1, whose output 0 pays owners[i].
        const auto& funding = node.blocks[i].transactions[0];
        // Spends the whole output but for 100,000 units, which are left as the fee. Each transfer
        // has its own owner and input, so none depends on another being accepted first.
        transfers.push_back(node::testing::signed_transfer(
            owners[i], funding.txid(), 0,
            {primitives::TxOutput{
                primitives::Amount::unchecked(funding.outputs[0].value.units() - 100'000), kPayee}},
            1));
    }
    const auto& first = transfers[0];
    const auto& second = transfers[1];
    const auto& third = transfers[2];
    PeerManager peers("talyx-dev-1");
    run_async([&]() -> awaitable<void> {
        auto queue = co_await ready_peer(peers, 1);
        auto broadcasting = runtime::async::spawn(
            co_await boost::asio::this_coro::executor,
            tx_broadcast_loop(node.handle, peers, std::chrono::milliseconds(5)));
        // Under one lock, so that no pass of the loop falls between them.
        auto submit = [&](std::vector<primitives::Transaction> txs) -> awaitable<void> {
            // Held until the coroutine ends, so the loop sees either none or all of the given
            // transactions.
            auto held = co_await node.handle->write();
            for (const auto& tx : txs) {
                EXPECT_TRUE(held->submit_transaction(tx));
            }
        };
        // The loop queues a round's transactions one by one: a drain may fall between them.
        auto sent_txids = [&](std::size_t count) -> awaitable<std::vector<Hash256>> {
            std::vector<Hash256> txids;
            // Stops at count or more and returns everything drained, so surplus transactions show
            // up in the caller's comparison.
            while (txids.size() < count) {
                for (const auto& message : co_await drain(*queue)) {
                    // std::get throws on any other kind of message, so the peer may be sent
                    // nothing but transactions.
                    txids.push_back(std::get<message::Tx>(message).tx.txid());
                }
                co_await node::network::testing::sleep_for(std::chrono::milliseconds(5));
            }
            co_return txids;
        };
        co_await submit({first, second});
        auto round = co_await sent_txids(2);
        // The order within a round is not part of the test, so both sides are sorted before they
        // are compared.
        std::ranges::sort(round);
        std::vector<Hash256> expected{first.txid(), second.txid()};
        std::ranges::sort(expected);
        EXPECT_EQ(round, expected);
        co_await submit({third});
        // Compared as a whole: a first or second transaction sent again and drained along with the
        // third would break the equality.
        EXPECT_EQ(co_await sent_txids(1), std::vector<Hash256>{third.txid()});
        // The loop uses peers by reference, so it is ended and joined before the peers are
        // forgotten.
        broadcasting.abort();
        (void)co_await broadcasting.join();
        co_await p2p::testing::forget_peers(peers);
    }());
}

}  // namespace
}  // namespace talyx::cli
