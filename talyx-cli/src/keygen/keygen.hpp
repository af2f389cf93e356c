#pragma once

// The key generator's run: a new key pair, a password asked twice, the key document written.

#include <iosfwd>

#include "console/console.hpp"
#include "keygen/keygen_args.hpp"

namespace talyx::cli::keygen {

// Prompts and reads on the console, writes "error: " lines to `err` and the closing banner to
// `out`; gives the exit status (0 once the document is written, else 1). The seed and the
// passwords live in wiped memory throughout.
int run_keygen(const KeygenArgs& args, Console& console, std::ostream& out, std::ostream& err);

}  // namespace talyx::cli::keygen
