// A disk that fails the node's writes while it switches branches: no block is taken for invalid
// for it, the database is on one branch or the other, and once writes work again, or after a
// restart, the node ends on the branch with more work.

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <talyx/runtime/database/database.hpp>
#include <talyx/testing/failing_file_system.hpp>
#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/node_fixture.hpp>

#include "raw_store.hpp"

namespace talyx::node {
namespace {

using primitives::Block;
using primitives::TxOutput;
using talyx::testing::FailingFileSystem;
using testing::chain_tables;
using testing::ChainTables;
using testing::kPayee;
using testing::mined_block;
using testing::NodeFixture;
using testing::signed_transfer;
using testing::test_key;

// Six blocks, the first paying alice. The old branch (two blocks) has alice pay carol; the new
// one (three blocks) has her pay bob and bob pay carol from that in the next block, so that the
// switch connects what its own disconnects gave back and its own connects created.
struct TwoBranches {
    std::vector<Block> base;
    std::vector<Block> old_branch;
    std::vector<Block> new_branch;

    TwoBranches() {
        const auto alice = test_key(1);
        const auto bob = test_key(2);
        const auto carol = test_key(3);
        Hash256 parent = genesis::genesis_block(primitives::NetworkKind::devnet).hash();
        for (std::uint32_t height = 1; height <= 6; ++height) {
            base.push_back(mined_block(parent, height, height == 1 ? alice.pubkey_hash() : kPayee));
            parent = base.back().hash();
        }
        const auto& funding = base.front().transactions.front();
        const auto value =
            primitives::Amount::unchecked(funding.outputs[0].value.units() - 100'000);
        auto pays = [&](const crypto::KeyPair& to) {
            return signed_transfer(alice, funding.txid(), 0, {TxOutput{value, to.pubkey_hash()}},
                                   1);
        };
        old_branch.push_back(mined_block(parent, 7, kPayee, {pays(carol)}));
        old_branch.push_back(mined_block(old_branch[0].hash(), 8, kPayee));

        const auto to_bob = pays(bob);
        const auto onwards = signed_transfer(
            bob, to_bob.txid(), 0,
            {TxOutput{primitives::Amount::unchecked(value.units() - 100'000), carol.pubkey_hash()}},
            1);
        new_branch.push_back(mined_block(parent, 7, kPayee, {to_bob}, 1));
        // Its second block loses the tie with the old tip, so that only the third switches.
        std::uint32_t salt = 1;
        do {
            new_branch.resize(1);
            new_branch.push_back(mined_block(new_branch[0].hash(), 8, kPayee, {onwards}, salt++));
        } while (new_branch[1].hash() < old_branch[1].hash());
        new_branch.push_back(mined_block(new_branch[1].hash(), 9, kPayee, {}, 1));
    }

    // Everything but the block that makes the new branch the heavier.
    void feed_all_but_last(Node& node) const {
        for (const auto* blocks : {&base, &old_branch}) {
            for (const Block& block : *blocks) {
                ASSERT_TRUE(node.process_block(block, std::nullopt));
            }
        }
        for (std::size_t i = 0; i + 1 < new_branch.size(); ++i) {
            ASSERT_TRUE(node.process_block(new_branch[i], std::nullopt));
        }
    }
};

const TwoBranches& branches() {
    static const TwoBranches built;
    return built;
}

// The tables of a node that only ever saw the base and one branch.
ChainTables tables_of(const std::vector<Block>& branch) {
    NodeFixture direct;
    for (const auto* blocks : {&branches().base, &branch}) {
        for (const Block& block : *blocks) {
            EXPECT_TRUE(direct.node().process_block(block, std::nullopt));
        }
    }
    return chain_tables(direct.directory());
}

enum class Recovery { writes_work_again, restart };

class LocalFailureTest : public ::testing::Test {
  protected:
    LocalFailureTest() { runtime::database::testing::use_file_system(disk); }
    ~LocalFailureTest() override { runtime::database::testing::use_file_system(nullptr); }

    // Tries again as the network service does every few seconds; the database reopens after a
    // full disk at most every 5 s.
    static void retry_until_done(Node& node) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (node.retry_pending() && std::chrono::steady_clock::now() < deadline) {
            (void)node.retry_local_failures();
            if (node.retry_pending()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        EXPECT_FALSE(node.retry_pending());
    }

    std::shared_ptr<FailingFileSystem> disk = std::make_shared<FailingFileSystem>();
};

// The disk fails after ever more bytes of the last block's writes (storing it, then switching
// five blocks): every time, the database is left wholly on the old branch, with nothing of the new
// one connected and no height-index entry above its tip, and the node ends on the new branch once
// writes work again or, for a read-only file system, after a restart.
TEST_F(LocalFailureTest, ASwitchCutAtAnyWriteLeavesOneBranchAndEndsOnTheHeavier) {
    const TwoBranches& chain = branches();
    const Block& last = chain.new_branch.back();
    const ChainTables on_old = tables_of(chain.old_branch);
    const ChainTables on_new = tables_of(chain.new_branch);
    // Its writes take some 30 kB, most of it signatures; a write is refused whole wherever in it
    // the disk fills, so this lands in each write and in several places of the switch's.
    constexpr std::int64_t kStep = 5000;

    struct Case {
        FailingFileSystem::Failure failure;
        Recovery recovery;
    };
    for (const Case& test_case :
         {Case{FailingFileSystem::Failure::no_space, Recovery::writes_work_again},
          Case{FailingFileSystem::Failure::read_only, Recovery::restart}}) {
        bool switched_whole = false;
        for (std::int64_t budget = 0; !switched_whole && budget < 100 * kStep; budget += kStep) {
            SCOPED_TRACE(::testing::Message()
                         << "failure " << static_cast<int>(test_case.failure) << ", recovery "
                         << static_cast<int>(test_case.recovery) << ", budget " << budget);
            NodeFixture fixture;
            chain.feed_all_but_last(fixture.node());
            disk->fail_after(budget, test_case.failure);
            auto processed = fixture.node().process_block(last, std::string("peer"));
            switched_whole = !disk->refused();
            disk->heal();
            if (switched_whole) {
                EXPECT_TRUE(processed);
                EXPECT_EQ(fixture.tip(), last.hash());
                EXPECT_EQ(chain_tables(fixture.directory()), on_new);
                break;
            }
            ASSERT_FALSE(processed);
            EXPECT_TRUE(is_local_failure(processed.error())) << processed.error().message();
            EXPECT_EQ(fixture.tip(), chain.old_branch.back().hash());
            EXPECT_EQ(chain_tables(fixture.directory()), on_old);
            EXPECT_TRUE(fixture.node().retry_pending());

            if (test_case.recovery == Recovery::writes_work_again) {
                retry_until_done(fixture.node());
            } else {
                const bool stored = fixture.node().has_block(last.hash()).value();
                fixture.reopen();
                // A block never stored is not known after a restart: a peer sends it again.
                if (!stored) {
                    ASSERT_TRUE(fixture.node().process_block(last, std::string("peer")));
                }
            }
            EXPECT_EQ(fixture.tip(), last.hash());
            EXPECT_EQ(fixture.height(), 9u);
            EXPECT_EQ(chain_tables(fixture.directory()), on_new);
        }
        EXPECT_TRUE(switched_whole);
    }
}

// The store left behind by a switch that used to stop half-way: the tip back on the fork point,
// the height index still naming the disconnected blocks above it, and both branches stored. At
// start the index is cut back to the tip and the node switches to the heavier branch.
TEST_F(LocalFailureTest, AtStartTheHeightIndexEndsAtTheTipAndTheHeaviestStoredBranchWins) {
    const TwoBranches& chain = branches();
    const ChainTables on_new = tables_of(chain.new_branch);
    talyx::testing::TempDir dir;
    NodeConfig config;
    config.data_dir = dir.path();
    config.network = primitives::NetworkKind::devnet;
    {
        Node node = Node::open(config).value();
        for (const auto* blocks : {&chain.base, &chain.new_branch, &chain.old_branch}) {
            for (const Block& block : *blocks) {
                ASSERT_TRUE(node.process_block(block, std::nullopt));
            }
        }
        ASSERT_EQ(node.chain_state().best_block_hash(), chain.new_branch.back().hash());
    }
    {
        auto state =
            ChainState::open(Storage::open(dir.path()).value(), primitives::NetworkKind::devnet)
                .value();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(state.disconnect_block(*state.best_block_hash()));
        }
        ASSERT_EQ(state.best_block_hash(), chain.base.back().hash());
    }
    {
        testing::RawStore raw(dir.path());
        EXPECT_EQ(raw.table(11).size(), 7u);
        for (std::uint32_t height = 7; height <= 9; ++height) {
            raw.put_hex(fmt::format("0b{:08x}", height),
                        chain.new_branch[height - 7].hash().to_hex());
        }
    }
    talyx::testing::LogCapture log;
    Node node = Node::open(config).value();
    EXPECT_NE(log.text().find("removed height index entries above the tip entries=3"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(node.chain_state().best_block_hash(), chain.new_branch.back().hash());
    EXPECT_EQ(chain_tables(dir.path()), on_new);
}

}  // namespace
}  // namespace talyx::node
