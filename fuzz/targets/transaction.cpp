// A transaction's record as peers relay it and clients submit it, then what the node derives
// from a decoded transaction: hashes, sizes and totals.

#include <cstddef>
#include <cstdint>

#include <talyx/primitives/encoding.hpp>

#include "round_trip.hpp"

namespace encoding = talyx::primitives::encoding;
using talyx::primitives::record::Reader;
using talyx::primitives::record::Writer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in({data, size});
    auto tx = encoding::decode_transaction(in);
    if (!tx) {
        (void)tx.error().message();
        return 0;
    }
    talyx::fuzz::check_round_trip(
        *tx, size - in.remaining().size(),
        [](Writer& out, const auto& record) { encoding::encode_transaction(out, record); },
        [](Reader& again) { return encoding::decode_transaction(again); });

    TALYX_FUZZ_CHECK(tx->canonical_size() == tx->serialize().size());
    (void)tx->txid();
    (void)tx->signing_hash(talyx::primitives::NetworkKind::mainnet);
    (void)tx->total_output_value();
    return 0;
}
