// A block's record as peers send it and the chain database stores it.

#include <cstddef>
#include <cstdint>

#include <talyx/primitives/encoding.hpp>

#include "round_trip.hpp"

namespace encoding = talyx::primitives::encoding;
using talyx::primitives::record::Reader;
using talyx::primitives::record::Writer;

// Decodes one block from the front of the input and lets other bytes follow it. Once the round
// trip holds, each decoded transaction must also yield its id without crashing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in({data, size});
    auto block = encoding::decode_block(in);
    if (!block) {
        (void)block.error().message();
        return 0;
    }
    // The length passed is what the decoder consumed, not the whole input: 100 bytes with 10 left
    // over give 90.
    talyx::fuzz::check_round_trip(
        *block, size - in.remaining().size(),
        [](Writer& out, const auto& record) { encoding::encode_block(out, record); },
        [](Reader& again) { return encoding::decode_block(again); });
    for (const auto& tx : block->transactions) {
        (void)tx.txid();
    }
    return 0;
}
