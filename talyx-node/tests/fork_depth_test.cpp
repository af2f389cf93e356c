#include <gtest/gtest.h>

#include <talyx/node/state.hpp>
#include <talyx/testing/node_fixture.hpp>

namespace talyx::node {
namespace {

using testing::mined_block;

// A chain longer than the deepest reorganisation, connected through the chain state directly:
// the blocks rules do not look at proof of work there, so nothing needs mining at the harder
// targets that follow height 60.
std::vector<Hash256> build_chain(const std::filesystem::path& directory, std::uint32_t length) {
    auto storage = Storage::open(directory).value();
    auto state = ChainState::open(std::move(storage), primitives::NetworkKind::devnet).value();
    EXPECT_TRUE(state.init_genesis(genesis::genesis_block(primitives::NetworkKind::devnet)));
    std::vector<Hash256> hashes{*state.best_block_hash()};
    for (std::uint32_t height = 1; height <= length; ++height) {
        primitives::Block block;
        block.header.version = 1;
        block.header.prev_block_hash = hashes.back();
        block.header.timestamp =
            genesis::genesis_block(primitives::NetworkKind::devnet).header.timestamp + 30 * height;
        block.header.difficulty_target = 0x1f00ffff;
        block.transactions.push_back(testing::coinbase_paying({}, height));
        block.header.merkle_root = consensus::merkle_root(block.transactions);
        EXPECT_TRUE(state.connect_block(block).has_value()) << height;
        hashes.push_back(block.hash());
    }
    return hashes;
}

TEST(ForkDepth, SideBlocksForkingMoreThan200BelowTheTipAreNeverStored) {
    talyx::testing::TempDir dir;
    constexpr std::uint32_t kTip = 205;
    std::vector<Hash256> chain = build_chain(dir.path(), kTip);

    NodeConfig config;
    config.data_dir = dir.path();
    config.network = primitives::NetworkKind::devnet;
    Node node = Node::open(config).value();
    ASSERT_EQ(node.chain_state().best_height(), kTip);

    Hash256 payee;
    // Forking at height 5 is 200 below the tip: stored as a side branch.
    primitives::Block allowed = mined_block(chain[5], 6, payee, {}, 1);
    EXPECT_TRUE(node.process_block(allowed, std::nullopt).has_value());
    EXPECT_TRUE(node.has_block(allowed.hash()).value());

    // Forking at height 4 is 201 below: refused before anything is written.
    primitives::Block too_deep = mined_block(chain[4], 5, payee, {}, 1);
    auto refused = node.process_block(too_deep, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "reorg too deep: depth 201 exceeds max 200");
    EXPECT_FALSE(node.has_block(too_deep.hash()).value());
    EXPECT_EQ(*node.chain_state().best_block_hash(), chain.back());
}

}  // namespace
}  // namespace talyx::node
