#pragma once

#include <filesystem>

#include <talyx/node/node_handle.hpp>
#include <talyx/testing/node_fixture.hpp>

namespace talyx::rpc::testing {

// A block on the node's tip paying the reward to `payee` and holding the transactions, processed.
inline primitives::Block extend(node::Node& node, const primitives::Hash256& payee,
                                std::vector<primitives::Transaction> transactions = {}) {
    const auto& chain = node.chain_state();
    auto block = node::testing::mined_block(*chain.best_block_hash(), *chain.best_height() + 1,
                                            payee, std::move(transactions));
    auto processed = node.process_block(block, std::nullopt);
    EXPECT_TRUE(processed) << processed.error().message();
    return block;
}

// A devnet node in `folder` with `blocks` coinbase-only blocks above its genesis block; the
// configuration's folder and network are set here.
inline node::Node devnet_node(const std::filesystem::path& folder, std::uint32_t blocks,
                              node::NodeConfig config = {}) {
    config.data_dir = folder;
    config.network = primitives::NetworkKind::devnet;
    auto opened = node::Node::open(config).value();
    for (std::uint32_t height = 1; height <= blocks; ++height) {
        extend(opened, primitives::Hash256{{9}});
    }
    return opened;
}

inline node::NodeHandle share(node::Node node) {
    return std::make_shared<runtime::async::RwLock<node::Node>>(std::move(node));
}

// The node behind a served handle, for changing it between requests.
inline auto locked(const node::NodeHandle& handle) {
    auto guard = handle->try_write();
    EXPECT_TRUE(guard.has_value()) << "a request still holds the node";
    return std::move(*guard);
}

}  // namespace talyx::rpc::testing
