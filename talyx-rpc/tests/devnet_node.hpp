/*
 * Opens a devnet node on a folder, grows its chain by mining and processing blocks one at a time,
 * and can wrap a node in a shared handle behind a read-write lock.
 */
#pragma once

#include <filesystem>

#include <talyx/node/node_handle.hpp>
#include <talyx/testing/node_fixture.hpp>

namespace talyx::rpc::testing {

// A devnet node in `folder` with `blocks` coinbase-only blocks above its genesis block.
inline node::Node devnet_node(const std::filesystem::path& folder, std::uint32_t blocks) {
    node::NodeConfig config;
    config.data_dir = folder;
    config.network = primitives::NetworkKind::devnet;
    auto opened = node::Node::open(config).value();
    for (std::uint32_t height = 1; height <= blocks; ++height) {
        // The parent hash is read again in each round, so a block has to be accepted before the
        // next one can build on it.
        auto block = node::testing::mined_block(*opened.chain_state().best_block_hash(), height,
                                                primitives::Hash256{{9}});
        EXPECT_TRUE(opened.process_block(block, std::nullopt));
    }
    return opened;
}

inline node::NodeHandle share(node::Node node) {
    return std::make_shared<runtime::async::RwLock<node::Node>>(std::move(node));
}

}  // namespace talyx::rpc::testing
