// Socket address texts from the command line, the seeds file and peers. A parsed address prints
// to a text that parses to the same address.

#include <cstddef>
#include <cstdint>

#include <talyx/node/network/socket_address.hpp>
#include <talyx/node/network/socket_address_text.hpp>

#include "fuzz_check.hpp"

namespace network = talyx::node::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto address =
        network::parse_socket_address(talyx::fuzz::Input(data, size).rest_as_text());
    if (!address) {
        (void)address.error().message();
        return 0;
    }
    const auto again = network::parse_socket_address(network::to_string(*address));
    TALYX_FUZZ_CHECK(again.has_value() &&
                     network::to_string(*again) == network::to_string(*address));
    return 0;
}
