/*
 * Takes the node from parsed arguments to an opened chain behind a read-write lock. Each step can
 * end the start-up: a file system failure is worded by os_error, while configuration, opening and
 * genesis failures go through StartupError::of. The configuration is checked before the chain is
 * opened, so bad settings are refused before Node::open runs.
 */
#include "main/open_node.hpp"

#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include <talyx/runtime/log.hpp>

namespace talyx::cli {

namespace {

// The doubled braces are fmt's escape for literal ones. A refused directory, for example, gives Os
// { code: 13, message: "Permission denied" }.
StartupError os_error(const std::error_code& error) {
    return StartupError{fmt::format("Os {{ code: {}, message: {} }}", error.value(),
                                    runtime::debug::to_string(error.message()))};
}

}  // namespace

std::expected<NodeHandle, StartupError> open_node(const Args& args,
                                                  primitives::NetworkKind network) {
    const std::filesystem::path data_dir(args.data_dir);
    std::error_code probe;
    // symlink_status does not follow links, so a data directory that is a link to a missing target
    // counts as present and is not created here.
    if (std::filesystem::symlink_status(data_dir, probe).type() ==
        std::filesystem::file_type::not_found) {
        TALYX_INFO("talyx_node", "Creating data directory: {}", args.data_dir);
        std::error_code created;
        std::filesystem::create_directories(data_dir, created);
        if (created) {
            return std::unexpected(os_error(created));
        }
    }

    node::NodeConfig config;
    config.data_dir = data_dir;
    config.network = network;
    config.mempool_max_size = args.mempool_max_size;
    config.mempool_max_count = args.mempool_max_count;
    config.min_fee_rate = args.min_fee_rate;
    TALYX_INFO("talyx_node", "Validating configuration...");
    if (auto valid = config.validate(); !valid) {
        return std::unexpected(StartupError::of(valid.error()));
    }

    TALYX_INFO("talyx_node", "Initializing blockchain node...");
    auto opened = node::Node::open(std::move(config));
    if (!opened) {
        return std::unexpected(StartupError::of(opened.error()));
    }
    const auto& chain = opened->chain_state();
    // Two layers: the outer one is a failed read and ends the start-up, the inner one is an absent
    // hash, for which a default value is logged.
    auto genesis = chain.storage().get_genesis_hash();
    if (!genesis) {
        return std::unexpected(StartupError::of(genesis.error()));
    }
    TALYX_INFO("talyx_node", "✓ Node initialized successfully");
    TALYX_INFO("talyx_node", "  Genesis block: {}",
               genesis->value_or(primitives::Hash256{}).short_hex());
    TALYX_INFO("talyx_node", "  Current height: {}", chain.best_height().value_or(0));
    TALYX_INFO("talyx_node", "");
    // The move comes last because chain refers into *opened and must not be used after it.
    return std::make_shared<runtime::async::RwLock<node::Node>>(std::move(*opened));
}

}  // namespace talyx::cli
