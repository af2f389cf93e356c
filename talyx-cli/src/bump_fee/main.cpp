// talyx-bump-fee: replaces a transaction stuck in a node's pool with a copy that pays a higher
// fee out of its change, signed with the operator's wallet key.

#include <cstring>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include <talyx/runtime/secure_buffer.hpp>

#include "bump_fee/bump_fee.hpp"

int main(int argc, char** argv) {
    using namespace talyx::cli;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = bump_fee::parse_bump_fee_args(arguments);
    // The password given on the command line lives on only in the parsed arguments' wiped
    // buffer.
    for (auto& argument : arguments) {
        talyx::runtime::secure_wipe(argument.data(), argument.size());
    }
    for (int i = 1; i < argc; ++i) {
        talyx::runtime::secure_wipe(argv[i], std::strlen(argv[i]));
    }
    if (const auto* early = std::get_if<EarlyExit>(&parsed)) {
        return finish_early(*early);
    }
    // Results go to standard output; the password prompt and errors to standard error.
    auto console = Console::standard(std::cerr);
    return bump_fee::run_bump_fee(std::get<bump_fee::BumpFeeArgs>(parsed), console, std::cout,
                                  std::cerr);
}
