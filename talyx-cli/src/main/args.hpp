#pragma once

// The node's command line: the whole of its configuration, as typed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "usage/early_exit.hpp"

namespace talyx::cli {

struct Args {
    std::string network = "mainnet";
    std::string data_dir = "./data";
    std::string rpc_bind = "127.0.0.1:8332";
    std::string p2p_bind = "0.0.0.0:9000";
    std::optional<std::string> seeds;
    std::vector<std::string> peers;
    bool mine = false;
    std::optional<std::string> miner_address;
    std::string log_level = "info";
    std::uint64_t mempool_max_size = 300'000'000;
    std::uint64_t mempool_max_count = 50'000;
    std::uint64_t min_fee_rate = 1;
    std::uint64_t mining_interval = 30;
    std::optional<std::string> rpc_auth_token;
};

// Parses the arguments after the program name.
std::variant<Args, EarlyExit> parse_args(std::span<const std::string> arguments);

}  // namespace talyx::cli
