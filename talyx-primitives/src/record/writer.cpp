/*
 * Appends values to a byte vector in the record format that Reader reads, with varints in the
 * shortest form that holds them and multi-byte numbers low byte first.
 */
#include <bit>

#include <talyx/primitives/record/writer.hpp>

#include "record/varint_tags.hpp"

namespace talyx::primitives::record {

void Writer::little_endian(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// 250 becomes fa, 251 becomes fb fb 00, and 65536 becomes fc 00 00 01 00. Testing the smallest
// limit first is what picks the shortest form.
void Writer::varint(std::uint64_t value) {
    if (value <= kMaxInlineValue) {
        out_.push_back(static_cast<std::uint8_t>(value));
    } else if (value <= 0xffff) {
        out_.push_back(kTag16);
        little_endian(value, 2);
    } else if (value <= 0xffff'ffff) {
        out_.push_back(kTag32);
        little_endian(value, 4);
    } else {
        out_.push_back(kTag64);
        little_endian(value, 8);
    }
}

void Writer::byte_string(std::span<const std::uint8_t> bytes) {
    varint(bytes.size());
    fixed(bytes);
}

void Writer::text(std::string_view text) {
    varint(text.size());
    out_.insert(out_.end(), text.begin(), text.end());
}

void Writer::f64(double value) {
    // Stores the bits unchanged as 8 bytes with no tag, just as Reader::f64 takes them.
    little_endian(std::bit_cast<std::uint64_t>(value), 8);
}

}  // namespace talyx::primitives::record
