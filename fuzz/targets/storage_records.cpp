// The chain database's own records, read back from a store that may be damaged: unspent
// outputs, transaction locations and block undo data. The first byte picks the record.

#include <cstddef>
#include <cstdint>

#include <talyx/node/storage_records.hpp>

#include "round_trip.hpp"

namespace records = talyx::node::records;
using records::Reader;
using records::Writer;

namespace {

// Reads one record from the front of the input and hands it on for an encode and decode
// comparison. Input that does not decode is an accepted outcome: its message is built and the run
// ends.
template <typename Encode, typename Decode>
void check_record(std::span<const std::uint8_t> bytes, Encode encode, Decode decode) {
    Reader in(bytes);
    auto record = decode(in);
    if (!record) {
        (void)record.error().message();
        return;
    }
    // The length passed is what the decoder consumed: 40 bytes with 5 left unread give 35, which
    // keeps trailing bytes out of the comparison.
    talyx::fuzz::check_round_trip(*record, bytes.size() - in.remaining().size(), encode, decode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    talyx::fuzz::Input input(data, size);
    const std::uint8_t kind = input.byte();
    const auto bytes = input.rest();
    // The remainder gives every byte value a decoder: 7 picks transaction locations, 9 picks
    // unspent outputs.
    switch (kind % 3) {
        case 0: {
            const auto entry = talyx::node::UtxoEntry::decode(bytes);
            check_record(bytes, records::encode_utxo_entry, records::decode_utxo_entry);
            if (entry) {
                // The entry's own member functions are held to value equality, apart from the free
                // functions checked above.
                const auto again = talyx::node::UtxoEntry::decode(entry->encode());
                TALYX_FUZZ_CHECK(again.has_value() && *again == *entry);
            }
            break;
        }
        case 1:
            check_record(bytes, records::encode_tx_location, records::decode_tx_location);
            break;
        default:
            check_record(bytes, records::encode_block_undo, records::decode_block_undo);
            break;
    }
    return 0;
}
