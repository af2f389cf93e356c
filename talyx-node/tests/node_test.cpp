#include <algorithm>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <talyx/consensus/policy.hpp>
#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/testing/data_dir.hpp>
#include <talyx/testing/log_capture.hpp>
#include <talyx/testing/mined_chain.hpp>
#include <talyx/testing/node_fixture.hpp>

#include "raw_store.hpp"

namespace talyx::node {
namespace {

using primitives::Amount;
using primitives::Block;
using primitives::NetworkKind;
using primitives::Transaction;
using primitives::TxOutput;
using talyx::testing::LogCapture;
using testing::mined_block;
using testing::NodeFixture;
using testing::signed_transfer;
using testing::test_key;

template <typename T>
std::string outcome(const NodeResult<T>& result) {
    return result ? "ok" : result.error().message();
}

using testing::kPayee;

TEST(NodeConfigTest, MempoolLimitsMustBePositiveAndTheSizeIsReportedFirst) {
    struct Case {
        std::uint64_t size, count;
        std::string expected;
    };
    for (const auto& [size, count, expected] :
         {Case{0, 0, "invalid mempool size: must be > 0"},
          Case{1, 0, "invalid mempool size: count must be > 0"}, Case{1, 1, "ok"}}) {
        NodeConfig config;
        config.mempool_max_size = size;
        config.mempool_max_count = count;
        auto valid = config.validate();
        EXPECT_EQ(valid ? "ok" : valid.error().message(), expected);
    }
    talyx::testing::TempDir dir;
    NodeConfig config;
    config.data_dir = dir.path();
    config.mempool_max_size = 0;
    EXPECT_EQ(outcome(Node::open(config)),
              "state error: storage error: corruption detected: invalid mempool size: must be > 0");
}

TEST(NodeTest, ConnectsBlocksOnTheTipAndRefusesRepeats) {
    NodeFixture chain;
    Block first = chain.extend(kPayee);
    Block second = chain.extend(kPayee);
    EXPECT_EQ(chain.height(), 2u);
    EXPECT_EQ(chain.tip(), second.hash());
    EXPECT_EQ(outcome(chain.node().process_block(first, "peer-1")),
              "state error: block not found: block already exists");

    EXPECT_EQ(chain.node().get_block_by_height(1).value(), first);
    EXPECT_EQ(chain.node().get_block_by_height(3).value(), std::nullopt);
    auto recent = chain.node().get_recent_blocks(2).value();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0], second);
    EXPECT_EQ(recent[1], first);
    EXPECT_EQ(chain.node().get_nonce(Hash256{{1}}).value(), 0u);
    EXPECT_EQ(chain.node().tip_chain_work().value(), consensus::ChainWork{65 * 3});

    chain.reopen();
    EXPECT_EQ(chain.tip(), second.hash());
}

// Pages of the active chain by count and offset below the tip, newest first; past genesis
// there is nothing, and after a reorganisation the pages follow the new branch.
TEST(NodeTest, RecentBlocksPageDownTheActiveChainByHeight) {
    NodeFixture chain;
    std::vector<Hash256> by_height{chain.tip()};
    for (int i = 0; i < 5; ++i) {
        by_height.push_back(chain.extend(kPayee).hash());
    }
    auto heights = [&](std::uint64_t count, std::uint64_t offset) {
        std::vector<std::size_t> found;
        for (const Block& block : chain.node().get_recent_blocks(count, offset).value()) {
            auto at = std::ranges::find(by_height, block.hash());
            found.push_back(static_cast<std::size_t>(at - by_height.begin()));
        }
        return found;
    };
    struct Case {
        std::uint64_t count;
        std::uint64_t offset;
        std::vector<std::size_t> heights;
    };
    const std::vector<Case> cases{
        {2, 0, {5, 4}}, {100, 0, {5, 4, 3, 2, 1, 0}}, {0, 0, {}},
        {2, 3, {2, 1}}, {10, 3, {2, 1, 0}},           {10, 5, {0}},
        {10, 6, {}},    {UINT64_MAX, UINT64_MAX, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(heights(c.count, c.offset), c.heights) << c.count << " from " << c.offset;
    }
    EXPECT_EQ(chain.node().get_recent_blocks(3).value(),
              chain.node().get_recent_blocks(3, 0).value());

    // Three blocks on height 3 outweigh the two above it.
    Hash256 parent = by_height[3];
    by_height.resize(4);
    for (std::uint32_t height = 4; height <= 6; ++height) {
        Block side = mined_block(parent, height, kPayee, {}, 1);
        ASSERT_TRUE(chain.node().process_block(side, std::nullopt).has_value());
        parent = side.hash();
        by_height.push_back(parent);
    }
    ASSERT_EQ(chain.tip(), by_height[6]);
    EXPECT_EQ(heights(4, 0), (std::vector<std::size_t>{6, 5, 4, 3}));
    EXPECT_EQ(heights(2, 1), (std::vector<std::size_t>{5, 4}));
}

// A header that misses its own target, one whose target is easier than the network allows, and
// a second genesis block are refused before anything is looked up or pooled.
// A first start once wrote the genesis hash on its own before the batch with the genesis block;
// killed between the two it left a folder with no tip, which could neither mine nor sync. The
// next start finishes it.
TEST(NodeTest, AGenesisHashStoredWithoutItsBlockIsFinishedAtStart) {
    talyx::testing::TempDir dir;
    const Block genesis = genesis::genesis_block(NetworkKind::devnet);
    // The meta table's "genesis_hash".
    const std::string genesis_hash_key = "0467656e657369735f68617368";
    testing::RawStore(dir.path()).put_hex(genesis_hash_key, genesis.hash().to_hex());

    NodeConfig config;
    config.data_dir = dir.path();
    config.network = NetworkKind::devnet;
    {
        auto node = Node::open(config);
        ASSERT_EQ(outcome(node), "ok");
        EXPECT_EQ(node->chain_state().best_block_hash(), genesis.hash());
        EXPECT_EQ(node->chain_state().best_height(), 0u);
        EXPECT_EQ(node->get_block_by_height(0).value(), genesis);
        EXPECT_EQ(
            outcome(node->process_block(mined_block(genesis.hash(), 1, kPayee), std::nullopt)),
            "ok");
    }
    // Finished once: a later start keeps the chain as it stands.
    auto reopened = Node::open(config);
    ASSERT_EQ(outcome(reopened), "ok");
    EXPECT_EQ(reopened->chain_state().best_height(), 1u);
    testing::RawStore raw(dir.path(), testing::RawStore::Mode::read_only);
    EXPECT_EQ(raw.get_hex(genesis_hash_key), genesis.hash().to_hex());
}

TEST(NodeTest, RefusesBlocksWithoutWorkOrClaimingToBeGenesis) {
    NodeFixture chain;
    Block unmined = mined_block(Hash256{{9}}, 5, kPayee);
    while (consensus::check_proof_of_work(unmined.hash(), unmined.header.difficulty_target)) {
        ++unmined.header.nonce;
    }
    EXPECT_EQ(outcome(chain.node().process_block(unmined, "peer-1")),
              "consensus error: invalid block: proof-of-work check failed");

    Block easy = mined_block(Hash256{{9}}, 5, kPayee);
    easy.header.difficulty_target = 0x1f7fffff;
    ASSERT_TRUE(consensus::mine_nonce(easy.header).found);
    EXPECT_EQ(outcome(chain.node().process_block(easy, "peer-1")),
              "consensus error: invalid block: difficulty target 0x1f7fffff is easier than "
              "allowed");
    EXPECT_EQ(chain.node().orphan_pool().size(), 0u);

    Block genesis = mined_block(Hash256{}, 0, kPayee);
    EXPECT_EQ(outcome(chain.node().process_block(genesis, "peer-1")),
              "consensus error: invalid block: a genesis block is already stored");
}

TEST(NodeTest, OrphansConnectWhenTheirParentArrives) {
    NodeFixture chain;
    Block one = mined_block(chain.tip(), 1, kPayee);
    Block two = mined_block(one.hash(), 2, kPayee);
    Block three = mined_block(two.hash(), 3, kPayee);

    LogCapture log(runtime::log::Level::debug);
    EXPECT_TRUE(chain.node().process_block(three, "peer-1"));
    EXPECT_TRUE(chain.node().process_block(two, "peer-2"));
    EXPECT_TRUE(chain.node().process_block(two, "peer-2"));
    EXPECT_TRUE(chain.node().is_orphan(three.hash()));
    EXPECT_EQ(chain.node().orphan_pool().size(), 2u);
    EXPECT_EQ(chain.height(), 0u);
    std::string text = log.text();
    EXPECT_NE(text.find("ORPHAN_ADDED block_hash=" + three.hash().to_hex().substr(0, 16) +
                        " peer=peer-1 orphan_count=1"),
              std::string::npos);
    // The repeat did not grow the pool and is not reported.
    EXPECT_EQ(text.find("orphan_count=3"), std::string::npos);
    EXPECT_EQ(text.rfind("ORPHAN_ADDED"),
              text.find("ORPHAN_ADDED block_hash=" + two.hash().to_hex().substr(0, 16)));

    EXPECT_TRUE(chain.node().process_block(one, "peer-3"));
    EXPECT_EQ(chain.tip(), three.hash());
    EXPECT_EQ(chain.height(), 3u);
    EXPECT_EQ(chain.node().orphan_pool().size(), 0u);
}

// Orphans contend with the chain only at the target its tip requires next or harder: while the
// chain is young that is devnet's easiest target, past the retarget window it is not, and 30
// orphans mined at the easiest target stop counting while 6 real blocks of the chain count.
TEST(NodeTest, OnlyOrphansAtTheTipsNextTargetOrHarderContend) {
    const auto mined = testing::load_mined_chain(
        std::filesystem::path(TALYX_TEST_DATA_DIR) / "devnet_chain.txt", 68);
    NodeFixture chain;
    const Hash256 unknown{{9}};
    for (std::uint32_t salt = 0; salt < 30; ++salt) {
        // Spread over two peers: one may hold a quarter of the pool.
        EXPECT_TRUE(chain.node().process_block(mined_block(unknown, 5, kPayee, {}, salt),
                                               salt % 2 == 0 ? "peer-1" : "peer-2"));
    }
    EXPECT_EQ(chain.node().contending_orphan_count().value(), 30u);

    for (std::size_t i = 0; i < 61; ++i) {
        ASSERT_TRUE(chain.node().process_block(mined[i], std::nullopt));
    }
    EXPECT_EQ(chain.height(), 61u);
    EXPECT_EQ(chain.node().orphan_pool().size(), 30u);
    EXPECT_EQ(chain.node().contending_orphan_count().value(), 0u);

    // Heights 63 to 68: their parent at 62 is missing.
    for (std::size_t i = 62; i < 68; ++i) {
        EXPECT_TRUE(chain.node().process_block(mined[i], "peer-3"));
    }
    EXPECT_EQ(chain.node().orphan_pool().size(), 36u);
    EXPECT_EQ(chain.node().contending_orphan_count().value(), 6u);
}

// Two siblings carry equal work: the byte-wise smaller hash wins, whichever arrives first.
TEST(NodeTest, EqualWorkGoesToTheSmallerHash) {
    struct Case {
        bool smaller_first;
        std::string decision;
        std::uint64_t reorgs;
    };
    for (const auto& [smaller_first, decision, reorgs] :
         {Case{false, "decision=\"ACCEPT\" reason=\"higher_chainwork\"", 1},
          Case{true, "decision=\"REJECT\" reason=\"lower_chainwork\"", 0}}) {
        NodeFixture chain;
        Block base = chain.extend(kPayee);
        Block a = mined_block(base.hash(), 2, kPayee, {}, 0);
        Block b = mined_block(base.hash(), 2, kPayee, {}, 1);
        const Block& low = a.hash() < b.hash() ? a : b;
        const Block& high = a.hash() < b.hash() ? b : a;

        EXPECT_TRUE(chain.node().process_block(smaller_first ? low : high, std::nullopt));
        LogCapture log;
        EXPECT_TRUE(chain.node().process_block(smaller_first ? high : low, std::nullopt));
        EXPECT_EQ(chain.tip(), low.hash()) << smaller_first;
        EXPECT_EQ(chain.node().reorg_count(), reorgs);
        EXPECT_NE(log.text().find(decision), std::string::npos) << log.text();
        EXPECT_EQ(chain.node().fork_counts().at(2), 1u);
        EXPECT_TRUE(chain.node().has_block(high.hash()).value());
    }
}

TEST(NodeTest, TheNinthSideBlockAtOneHeightIsRefused) {
    NodeFixture chain;
    Block base = chain.extend(kPayee);
    chain.extend(kPayee);
    for (std::uint32_t salt = 1; salt <= 8; ++salt) {
        EXPECT_TRUE(chain.node().process_block(mined_block(base.hash(), 2, kPayee, {}, salt),
                                               std::nullopt));
    }
    Block ninth = mined_block(base.hash(), 2, kPayee, {}, 9);
    EXPECT_EQ(outcome(chain.node().process_block(ninth, std::nullopt)),
              "too many forks at height 2: 8 forks (max: 8)");
    EXPECT_FALSE(chain.node().has_block(ninth.hash()).value());
}

class SubmitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        funding = chain.extend(alice.pubkey_hash()).transactions[0];
        for (int i = 0; i < 5; ++i) {
            chain.extend(kPayee);
        }
    }

    Transaction pay_bob(std::uint64_t fee, std::uint64_t nonce = 1) {
        std::uint64_t reward = funding.outputs[0].value.units();
        return signed_transfer(alice, funding.txid(), 0,
                               {TxOutput{Amount::unchecked(reward - fee), bob.pubkey_hash()}},
                               nonce);
    }

    NodeFixture chain;
    crypto::KeyPair alice = test_key(1);
    crypto::KeyPair bob = test_key(2);
    Transaction funding;
};

// Signatures that do not verify, under every refusal the cheaper checks give: the cheap refusal
// wins, so none of those signatures was verified (the full check order would report them
// first). Only a transaction that passes every cheap check meets the signature check.
TEST_F(SubmitTest, CheapChecksRefuseBeforeAnySignatureIsVerified) {
    auto garbled = [](Transaction tx) {
        for (auto& input : tx.inputs) {
            input.signature.bytes.assign(primitives::Signature::kLength, 0x5a);
        }
        return tx;
    };
    Transaction oversized = pay_bob(100'000);
    while (oversized.canonical_size() <= consensus::policy::kMaxTransactionSize) {
        primitives::TxInput more = oversized.inputs.back();
        ++more.prev_output_index;
        oversized.inputs.push_back(std::move(more));
    }
    Transaction unknown_input = pay_bob(100'000);
    unknown_input.inputs[0].prev_tx_hash = Hash256{{3}};
    const Transaction good = pay_bob(100'000);
    const std::uint64_t pooled_rate = (100'000 + good.canonical_size() - 1) / good.canonical_size();

    struct Case {
        const char* name;
        Transaction tx;
        bool pool_good_first;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"larger than the pool takes", oversized, false,
         fmt::format("mempool error: transaction too large: {} bytes (maximum: 100000)",
                     oversized.canonical_size())},
        {"unknown input", unknown_input, false,
         "validation error: input not found: " + Hash256{{3}}.to_hex() + ":0"},
        {"wrong nonce", pay_bob(100'000, 4), false,
         "validation error: invalid nonce: expected 1, got 4"},
        {"no fee", pay_bob(0), false, "validation error: fee too low: 0 sat/byte"},
        {"replacement paying no more", pay_bob(100'001), true,
         fmt::format("mempool error: replacement fee rate {0} sat/byte must be at least {1} "
                     "sat/byte (10% bump required)",
                     pooled_rate, std::max(pooled_rate * 11 / 10, pooled_rate + 1))},
        {"every cheap check passed", pay_bob(100'000), false,
         "validation error: crypto error: signature verification failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Transaction tx = garbled(c.tx);
        if (c.pool_good_first) {
            ASSERT_EQ(outcome(chain.node().submit_transaction(good)), "ok");
        }
        EXPECT_EQ(outcome(chain.node().submit_transaction(tx)), c.refusal);
        // The step that verifies no signature is the one that refuses it.
        const bool cheap_refusal = c.refusal.find("crypto error") == std::string::npos;
        EXPECT_EQ(outcome(chain.node().precheck_transaction(tx)), cheap_refusal ? c.refusal : "ok");
        if (c.pool_good_first) {
            ASSERT_TRUE(chain.node().mempool().remove_transaction(good.txid()));
        }
    }
    EXPECT_EQ(chain.node().mempool().entries().size(), 0u);

    auto txid = chain.node().admit_transaction(Node::check_transaction(NetworkKind::devnet, good));
    ASSERT_EQ(txid.value_or(Hash256{}), good.txid());
    Transaction forged = good;
    forged.inputs[0].signature.bytes[10] ^= 1;
    // Refused as pooled before any validation runs: a forged copy has the same txid.
    EXPECT_EQ(outcome(chain.node().submit_transaction(forged)),
              "mempool error: transaction already in mempool");
    // Only the two admissions of `good` reached the anomaly detector.
    EXPECT_EQ(chain.node().anomaly_stats().stats.total_analysed, 2u);
}

// A pooled transaction's signatures are verified once: its block reads them from the verified
// transactions, and mining or eviction takes its entry out.
TEST_F(SubmitTest, APooledTransactionIsVerifiedOnce) {
    Transaction tx = pay_bob(100'000);
    ASSERT_EQ(outcome(chain.node().submit_transaction(tx)), "ok");
    const VerifiedTransactions& verified = chain.node().verified_transactions();
    EXPECT_TRUE(verified.contains(VerifiedTransactions::key(NetworkKind::devnet, tx)));

    // Another record under the same txid misses, is verified and refused.
    Transaction forged = tx;
    forged.inputs[0].signature.bytes[10] ^= 1;
    std::uint64_t before = chain.node().block_signature_checks();
    Block forged_block = mined_block(chain.tip(), chain.height() + 1, kPayee, {forged});
    EXPECT_EQ(outcome(chain.node().process_block(forged_block, std::nullopt)),
              "state error: consensus error: invalid block: signature verification failed");
    EXPECT_EQ(chain.node().block_signature_checks(), before + 1);

    Block block = mined_block(chain.tip(), chain.height() + 1, kPayee, {tx}, 1);
    ASSERT_EQ(outcome(chain.node().process_block(block, std::nullopt)), "ok");
    EXPECT_EQ(chain.node().block_signature_checks(), before + 1);
    EXPECT_EQ(verified.size(), 0u);
    EXPECT_EQ(chain.node().mempool().entries().size(), 0u);

    // Out of the pool, out of the verified transactions.
    Transaction next =
        signed_transfer(bob, tx.txid(), 0, {TxOutput{Amount::unchecked(1'000'000), kPayee}}, 1);
    ASSERT_EQ(outcome(chain.node().submit_transaction(next)), "ok");
    EXPECT_EQ(verified.size(), 1u);
    ASSERT_TRUE(chain.node().mempool().remove_transaction(next.txid()));
    EXPECT_EQ(verified.size(), 0u);
}

// A block's signatures are found on the verification pool beside its other checks: whatever
// the pool's size, it is refused with the error the block order gives, and the chain stays.
TEST(BlockVerificationThreads, TheOutcomeDoesNotDependOnThePoolSize) {
    constexpr std::size_t kTransfers = 5;
    const crypto::KeyPair owner = test_key(3);
    const std::string bad_signature =
        "state error: consensus error: invalid block: signature verification failed";
    struct Case {
        std::string name;
        std::vector<std::size_t> bad_signatures;  // positions, counted from 1
        std::size_t unknown_input;                // a position, 0 for none
        std::string error;                        // empty: accepted
    };
    const std::vector<Case> cases{
        {"bad first", {1}, 0, bad_signature},
        {"bad middle", {3}, 0, bad_signature},
        {"bad last", {kTransfers}, 0, bad_signature},
        {"two bad", {2, 4}, 0, bad_signature},
        {"unknown input before a bad signature",
         {4},
         2,
         "state error: consensus error: invalid block: input not found: " + Hash256{{9}}.to_hex() +
             ":0"},
        {"all good", {}, 0, ""},
    };
    // Every pool size is given the same blocks, mined once: five funding the owner, five more
    // for the coinbases to mature, then each case's block on them.
    std::vector<Block> chain_blocks;
    Hash256 tip = genesis::genesis_block(NetworkKind::devnet).hash();
    for (std::uint32_t height = 1; height <= 2 * kTransfers; ++height) {
        chain_blocks.push_back(
            mined_block(tip, height, height <= kTransfers ? owner.pubkey_hash() : kPayee));
        tip = chain_blocks.back().hash();
    }
    std::vector<Block> case_blocks;
    for (const auto& c : cases) {
        std::vector<Transaction> transfers;
        for (std::size_t i = 1; i <= kTransfers; ++i) {
            const Transaction& funding = chain_blocks[i - 1].transactions[0];
            Hash256 spent = i == c.unknown_input ? Hash256{{9}} : funding.txid();
            transfers.push_back(
                signed_transfer(owner, spent, 0, {TxOutput{funding.outputs[0].value, kPayee}}, i));
            if (std::ranges::find(c.bad_signatures, i) != c.bad_signatures.end()) {
                transfers.back().inputs[0].signature.bytes[5] ^= 1;
            }
        }
        case_blocks.push_back(mined_block(tip, 2 * kTransfers + 1, kPayee, transfers));
    }
    for (std::size_t threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        NodeFixture chain(50'000, threads);
        for (const Block& block : chain_blocks) {
            ASSERT_TRUE(chain.node().process_block(block, std::nullopt).has_value());
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            auto processed = chain.node().process_block(case_blocks[i], std::nullopt);
            EXPECT_EQ(outcome(processed), cases[i].error.empty() ? "ok" : cases[i].error);
            EXPECT_EQ(chain.tip(), cases[i].error.empty() ? case_blocks[i].hash() : tip);
        }
    }
}

TEST_F(SubmitTest, TemplatesPayOnlyTheRewardAndConfirmThePool) {
    ASSERT_EQ(outcome(chain.node().submit_transaction(pay_bob(100'000))), "ok");
    Block block = chain.node().build_block_template(kPayee).value();
    ASSERT_EQ(block.transactions.size(), 2u);
    EXPECT_EQ(block.transactions[0].outputs.size(), 1u);
    EXPECT_EQ(block.transactions[0].outputs[0].value, consensus::block_reward(7));
    EXPECT_EQ(block.header.prev_block_hash, chain.tip());
    ASSERT_TRUE(consensus::mine_nonce(block.header).found);
    ASSERT_EQ(outcome(chain.node().process_local_block(block)), "ok");
    EXPECT_EQ(chain.node().mempool().entries().size(), 0u);
    EXPECT_EQ(chain.node().get_nonce(alice.pubkey_hash()).value(), 2u);
}

TEST_F(SubmitTest, ThePoolSurvivesARestart) {
    Transaction tx = pay_bob(100'000);
    ASSERT_EQ(outcome(chain.node().submit_transaction(tx)), "ok");
    ASSERT_TRUE(chain.node().save_mempool());
    chain.reopen();
    EXPECT_EQ(chain.node().get_mempool_transaction(tx.txid()), tx);
}

// A link, even one to a good snapshot, or a FIFO at the snapshot's name is refused with a
// warning: the node starts with an empty pool, and its next save leaves the link's target alone.
TEST_F(SubmitTest, ASnapshotThatIsNoRegularFileStartsAnEmptyPool) {
    ASSERT_EQ(outcome(chain.node().submit_transaction(pay_bob(100'000))), "ok");
    ASSERT_TRUE(chain.node().save_mempool());
    const std::filesystem::path snapshot = chain.directory() / "mempool.dat";
    const std::filesystem::path target = chain.directory() / "elsewhere.dat";
    std::filesystem::rename(snapshot, target);
    const auto target_size = std::filesystem::file_size(target);

    for (const auto& [kind, plant] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"a symbolic link", [&] { std::filesystem::create_symlink(target, snapshot); }},
             {"a FIFO", [&] { ASSERT_EQ(::mkfifo(snapshot.c_str(), 0600), 0); }},
         }) {
        SCOPED_TRACE(kind);
        std::filesystem::remove(snapshot);
        plant();
        LogCapture log;
        chain.reopen();
        EXPECT_TRUE(chain.node().mempool().entries().empty());
        EXPECT_NE(log.text().find("failed to load mempool from disk; starting empty"),
                  std::string::npos);
        EXPECT_NE(log.text().find(snapshot.string() + " is " + kind + ", not a regular file"),
                  std::string::npos);
        ASSERT_TRUE(chain.node().save_mempool());
        EXPECT_EQ(std::filesystem::file_size(target), target_size);
    }
}

// Restored entries passed their stateless checks on the way back in: their block reads the
// signatures from the verified transactions.
TEST_F(SubmitTest, ARestoredPoolIsVerifiedOnce) {
    Transaction tx = pay_bob(100'000);
    ASSERT_EQ(outcome(chain.node().submit_transaction(tx)), "ok");
    ASSERT_TRUE(chain.node().save_mempool());
    chain.reopen();
    EXPECT_TRUE(chain.node().verified_transactions().contains(
        VerifiedTransactions::key(NetworkKind::devnet, tx)));
    Block block = mined_block(chain.tip(), chain.height() + 1, kPayee, {tx}, 1);
    ASSERT_EQ(outcome(chain.node().process_block(block, std::nullopt)), "ok");
    EXPECT_EQ(chain.node().block_signature_checks(), 0u);
}

}  // namespace
}  // namespace talyx::node
