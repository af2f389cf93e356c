#pragma once

// How the programs end before their work when the command line says so.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talyx::cli {

// What the process does instead of its work: print help or the version (status 0), or report a
// usage error (status 2).
struct EarlyExit {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// A command line the program cannot run with: "error: " and the message, then the hint to ask for
// "--help", on standard error with status 2.
EarlyExit usage_error(const std::string& message);

// The usage error for a flag given a value ("--flag=value"): a flag takes none, although the
// parser would read one.
std::optional<EarlyExit> flag_value_error(std::span<const std::string> arguments,
                                          std::string_view flag);

// Writes the texts to the standard streams and gives the status to end with.
int finish_early(const EarlyExit& early);

}  // namespace talyx::cli
