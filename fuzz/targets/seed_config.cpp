// The seeds file an operator names on the command line: any text gives a list or an error.

#include <cstddef>
#include <cstdint>

#include <talyx/node/network/seed_config.hpp>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto config =
        talyx::node::network::read_seed_config(talyx::fuzz::Input(data, size).rest_as_text());
    if (!config) {
        (void)config.error().message();
    }
    return 0;
}
