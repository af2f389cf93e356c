// talyx-node: the node program.

#include <string>
#include <variant>
#include <vector>

#include <talyx/node/watchdog.hpp>
#include <talyx/runtime/heap.hpp>

#include "main/args.hpp"
#include "main/node_program.hpp"

int main(int argc, char** argv) {
    // First, so that a panic anywhere from here on is logged with its location.
    talyx::node::watchdog::install_panic_hook();
    talyx::runtime::set_up_heap();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = talyx::cli::parse_args(arguments);
    if (const auto* early = std::get_if<talyx::cli::EarlyExit>(&parsed)) {
        return talyx::cli::finish_early(*early);
    }
    return talyx::cli::run_node_program(std::get<talyx::cli::Args>(parsed));
}
