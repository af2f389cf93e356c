#pragma once

// The fee-bump tool's command line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <talyx/primitives/network.hpp>
#include <talyx/runtime/secure_buffer.hpp>

#include "usage/early_exit.hpp"

namespace talyx::cli::bump_fee {

struct BumpFeeArgs {
    std::string txid;
    std::uint64_t fee_rate = 0;
    // Used as typed: relative to the working folder, and shown so in messages.
    std::string wallet = "wallet.json";
    // Absent: asked for on the console when the wallet is an encrypted key file.
    std::optional<runtime::SecureBuffer> password;
    std::string rpc_url = "http://127.0.0.1:8332";
    // The replacement is signed for this network; a node of another refuses it.
    primitives::NetworkKind network = primitives::NetworkKind::mainnet;
};

// Parses the arguments after the program name. The copy of the password the parser made is wiped.
std::variant<BumpFeeArgs, EarlyExit> parse_bump_fee_args(std::span<const std::string> arguments);

}  // namespace talyx::cli::bump_fee
