// Every frame a peer can send, through the frame decoder. A message that decodes encodes again
// (no payload is too large once read), and that encoding is stable.

#include <cstddef>
#include <cstdint>

#include <talyx/node/network/codec.hpp>

#include "fuzz_check.hpp"

namespace network = talyx::node::network;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = network::decode({data, size});
    if (!message) {
        (void)message.error().message();
        return 0;
    }
    const auto frame = network::encode(*message);
    TALYX_FUZZ_CHECK(frame.has_value());
    const auto again = network::decode(*frame);
    TALYX_FUZZ_CHECK(again.has_value());
    const auto second_frame = network::encode(*again);
    TALYX_FUZZ_CHECK(second_frame.has_value() && *second_frame == *frame);
    return 0;
}
