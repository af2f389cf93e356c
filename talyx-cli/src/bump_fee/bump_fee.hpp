#pragma once

// The fee-bump run: fetch the stuck transaction from the node, check that it is the wallet's own
// with the requested id, sign a copy whose change pays the higher fee, submit it.

#include <chrono>
#include <iosfwd>

#include "bump_fee/bump_fee_args.hpp"
#include "console/console.hpp"

namespace talyx::cli::bump_fee {

struct RunSettings {
    // Each request, from connecting until its body has been read.
    std::chrono::milliseconds time_limit = std::chrono::seconds(30);
};

// Progress and results go to `out`, each failure as one "error: " line to `err`; the password
// prompt, when one is needed, goes to the console. Gives the exit status: 0 after the three
// result lines, else 1.
int run_bump_fee(const BumpFeeArgs& args, Console& console, std::ostream& out, std::ostream& err,
                 const RunSettings& settings = {});

}  // namespace talyx::cli::bump_fee
