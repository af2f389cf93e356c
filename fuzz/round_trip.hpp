#pragma once

// The differential check of the record decoders: a decoded record re-encodes to bytes that decode
// to the same record, in one piece.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <talyx/primitives/record/reader.hpp>
#include <talyx/primitives/record/writer.hpp>

#include "fuzz_check.hpp"

namespace talyx::fuzz {

// consumed is how many input bytes the first decode read: the writer's shortest integer forms
// can only make the encoding shorter than that.
template <typename Record, typename Encode, typename Decode>
void check_round_trip(const Record& decoded, std::size_t consumed, Encode encode, Decode decode) {
    std::vector<std::uint8_t> bytes;
    primitives::record::Writer out(bytes);
    encode(out, decoded);
    TALYX_FUZZ_CHECK(bytes.size() <= consumed);

    primitives::record::Reader in(bytes);
    auto again = decode(in);
    TALYX_FUZZ_CHECK(again.has_value());
    TALYX_FUZZ_CHECK(in.remaining().empty());
    TALYX_FUZZ_CHECK(*again == decoded);
}

}  // namespace talyx::fuzz
