#pragma once

// The key generator's command line.

#include <span>
#include <string>
#include <variant>

#include "usage/early_exit.hpp"

namespace talyx::cli::keygen {

struct KeygenArgs {
    // Used as typed: relative to the working folder, and shown so in messages.
    std::string out = "wallet.keystore.json";
    bool force = false;
};

// Parses the arguments after the program name.
std::variant<KeygenArgs, EarlyExit> parse_keygen_args(std::span<const std::string> arguments);

}  // namespace talyx::cli::keygen
