/*
 * Pins the genesis block of each network and the checkpoints that rest on them. Blocks are built
 * anew by network and compared with literal hashes, fields and parameters, so a change in the
 * encoding, the hashing or a constant shows up here. The checkpoint test takes its expected hashes
 * from the same builder, and therefore relies on the first test for their actual values.
 */
#include <gtest/gtest.h>

#include <talyx/consensus/block_validation.hpp>
#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/node/genesis.hpp>

namespace talyx::node {
namespace {

using primitives::NetworkKind;

TEST(Genesis, BlocksAreFixedByteForByte) {
    struct Case {
        NetworkKind network;
        std::string hash;
    };
    const Case cases[] = {
        {NetworkKind::devnet, "71319d3969c27b9d7564176e505f47fcf8d2940ff286404115b01e6382b5d420"},
        {NetworkKind::testnet, "27e5819d7535d91c3b2e696d4a252468b270aa8b9320e03939a0aa4a371de36e"},
        {NetworkKind::mainnet, "79c9b5714a525c625bbf8c094f575392af3d2b10a66285fb3f115be583eb7fce"},
    };
    for (const auto& c : cases) {
        primitives::Block block = genesis::genesis_block(c.network);
        EXPECT_EQ(block.hash().to_hex(), c.hash);
        // Building the block a second time must give an equal one: nothing in it may depend on the
        // time or on chance.
        EXPECT_EQ(block, genesis::genesis_block(c.network));
        // Stops the test before the index below could run past an empty list.
        ASSERT_EQ(block.transactions.size(), 1u);
        const auto& coinbase = block.transactions[0];
        EXPECT_EQ(coinbase.tx_type, primitives::TxType::coinbase);
        EXPECT_EQ(coinbase.outputs,
                  (std::vector{primitives::TxOutput{primitives::Amount::unchecked(5'000'000'000),
                                                    primitives::Hash256{}}}));
        // With a single transaction the merkle root is that transaction's id, with no further
        // hashing.
        EXPECT_EQ(block.header.merkle_root, coinbase.txid());
        EXPECT_EQ(block.header.nonce, 0u);
        EXPECT_TRUE(consensus::check_block_structure(block).has_value());
    }
}

TEST(Genesis, NetworkParameters) {
    auto devnet = genesis::genesis_block(NetworkKind::devnet);
    EXPECT_FALSE(devnet.transactions[0].memo.has_value());
    EXPECT_EQ(devnet.header.difficulty_target, 0x1f00ffffu);
    EXPECT_EQ(devnet.header.timestamp, 1'704'067'200u);
    EXPECT_EQ(consensus::chain_work(devnet.header.difficulty_target), consensus::ChainWork{65});

    auto testnet = genesis::genesis_block(NetworkKind::testnet);
    EXPECT_EQ(testnet.header.difficulty_target, 0x1e00ffffu);
    EXPECT_EQ(testnet.header.timestamp, 1'774'051'200u);
    const std::string text = "Talyx Testnet - 21 March 2026";
    // Zeroed first, so that the bytes after the 29 characters of the text compare as zeros. The
    // copy does not check lengths: a longer text must still fit the memo.
    primitives::Memo memo{};
    std::copy(text.begin(), text.end(), memo.begin());
    EXPECT_EQ(testnet.transactions[0].memo, memo);
    EXPECT_EQ(text.size(), 29u);
}

TEST(Checkpoints, OnlyTheGenesisHashesOfTestnetAndMainnet) {
    for (auto network : {NetworkKind::testnet, NetworkKind::mainnet}) {
        // The variable hides the namespace of the same name from here on, except in front of "::",
        // where lookup considers only namespaces and types.
        primitives::Hash256 genesis = genesis::genesis_block(network).hash();
        EXPECT_TRUE(checkpoints::verify_checkpoint(network, 0, genesis).has_value());
        primitives::Hash256 other = genesis;
        // Flipping one bit gives a different hash whatever the last byte was.
        other.bytes[31] ^= 1;
        // Height 1 has no checkpoint, so even a hash that is wrong for height 0 passes.
        EXPECT_TRUE(checkpoints::verify_checkpoint(network, 1, other).has_value());
        auto mismatch = checkpoints::verify_checkpoint(network, 0, other);
        ASSERT_FALSE(mismatch.has_value());
        // The order is height, expected hash, then the hash that was offered.
        EXPECT_EQ(mismatch.error(), CheckpointError(checkpoint_error::HashMismatch{
                                        0, genesis.to_hex(), other.to_hex()}));
        EXPECT_EQ(mismatch.error().message(), "block at height 0 has hash " + other.to_hex() +
                                                  ", expected checkpoint " + genesis.to_hex());
    }
    // Devnet has no checkpoint even at height 0: this hash is not its genesis hash and still
    // passes.
    EXPECT_TRUE(checkpoints::verify_checkpoint(NetworkKind::devnet, 0, primitives::Hash256{}));
}

}  // namespace
}  // namespace talyx::node
