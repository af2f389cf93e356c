/*
 * Builds the texts and status for ending the program early, and writes them out; the caller does
 * the actual exit with the status that finish_early returns.
 */
#include "usage/early_exit.hpp"

#include <iostream>

namespace talyx::cli {

namespace {

constexpr int kUsageError = 2;

}  // namespace

EarlyExit usage_error(const std::string& message) {
    return EarlyExit{kUsageError, "",
                     "error: " + message + "\n\nFor more information, try '--help'.\n"};
}

std::optional<EarlyExit> flag_value_error(std::span<const std::string> arguments,
                                          std::string_view flag) {
    // The "=" keeps the bare flag and longer names from matching: for "--help", the argument
    // "--help=yes" is reported with value 'yes', while "--help" and "--helper" pass. The first
    // match is the one reported.
    const std::string prefix = std::string(flag) + "=";
    for (const auto& argument : arguments) {
        if (argument.starts_with(prefix)) {
            return usage_error("unexpected value '" + argument.substr(prefix.size()) + "' for '" +
                               std::string(flag) + "' found");
        }
    }
    return std::nullopt;
}

int finish_early(const EarlyExit& early) {
    std::cout << early.out << std::flush;
    std::cerr << early.err << std::flush;
    return early.status;
}

}  // namespace talyx::cli
