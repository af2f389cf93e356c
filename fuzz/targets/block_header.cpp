// A block header's record as peers send it in header announcements and stored headers.

#include <cstddef>
#include <cstdint>

#include <talyx/primitives/encoding.hpp>

#include "round_trip.hpp"

namespace encoding = talyx::primitives::encoding;
using talyx::primitives::record::Reader;
using talyx::primitives::record::Writer;

// Decodes one header from the front of the input, round-trips it, then hashes it; the hash value
// is dropped, so only a crash there would show.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in({data, size});
    auto header = encoding::decode_block_header(in);
    if (!header) {
        (void)header.error().message();
        return 0;
    }
    // Unread trailing bytes are subtracted, so the round trip is given the header's own encoded
    // length.
    talyx::fuzz::check_round_trip(
        *header, size - in.remaining().size(),
        [](Writer& out, const auto& record) { encoding::encode_block_header(out, record); },
        [](Reader& again) { return encoding::decode_block_header(again); });
    (void)header->hash();
    return 0;
}
