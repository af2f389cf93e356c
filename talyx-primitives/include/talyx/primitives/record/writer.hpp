#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace talyx::primitives::record {

// Appends values in the record encoding to a byte buffer: compact variable-length integers,
// length-prefixed byte strings and texts, one-byte option tags. Writing to memory cannot fail.
class Writer {
  public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void u8(std::uint8_t value) { out_.push_back(value); }
    void boolean(bool value) { out_.push_back(value ? 1 : 0); }
    // Any unsigned integer of 16, 32 or 64 bits, and every length and count; always the
    // shortest form.
    void varint(std::uint64_t value);
    // Length, then the bytes.
    void byte_string(std::span<const std::uint8_t> bytes);
    void text(std::string_view text);
    // The bytes alone: fixed-size arrays carry no length.
    void fixed(std::span<const std::uint8_t> bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    void option_tag(bool present) { u8(present ? 1 : 0); }
    void count(std::size_t count) { varint(count); }
    void variant_index(std::uint32_t index) { varint(index); }
    // IEEE-754 binary64, little-endian.
    void f64(double value);

  private:
    void little_endian(std::uint64_t value, int bytes);

    std::vector<std::uint8_t>& out_;
};

}  // namespace talyx::primitives::record
