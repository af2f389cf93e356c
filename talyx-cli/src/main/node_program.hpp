#pragma once

#include "main/args.hpp"

namespace talyx::cli {

// The talyx-node process after its command line: builds the runtime, runs the start-up and then
// waits for Ctrl+C, shuts down, and stops every thread and closes the chain database before it
// returns the exit status (0, or 1 after "Error: {}" on the standard error stream).
int run_node_program(const Args& args);

}  // namespace talyx::cli
