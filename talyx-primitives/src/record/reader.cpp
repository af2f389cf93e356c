/*
 * Reads the record format from a span that shrinks from the front. The reads here all come down to
 * take, which checks the length, hands out a view and moves rest_ past it; varint sits on top and
 * supplies the lengths and variant indexes. Failures come back as a decode_error in the result,
 * and bytes consumed before a failure are not given back, so a Reader is not at a value boundary
 * after an error.
 */
#include <bit>

#include <fmt/format.h>

#include <talyx/primitives/record/reader.hpp>
#include <talyx/primitives/record/utf8.hpp>

#include "record/varint_tags.hpp"

namespace talyx::primitives::record {

namespace {

// The first byte is the lowest: 2c 01 gives 0x2c + 0x01 * 256 = 300. At most 8 bytes may come in,
// as a shift of 64 or more is undefined.
std::uint64_t little_endian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return value;
}

struct TagInfo {
    IntegerWidth width;
    std::size_t length;
};

TagInfo describe_tag(std::uint8_t tag) {
    switch (tag) {
        case kTag16:
            return {IntegerWidth::u16, 2};
        case kTag32:
            return {IntegerWidth::u32, 4};
        case kTag64:
            return {IntegerWidth::u64, 8};
        case kTag128:
            return {IntegerWidth::u128, 16};
        // Just 255 gets here, since varint returns values up to 250 before asking.
        default:
            return {IntegerWidth::reserved, 0};
    }
}

// Relies on IntegerWidth listing its widths from narrow to wide. A u32 field takes the 16-bit and
// 32-bit tags; a u64 field refuses the 128-bit one, whose 16 bytes little_endian could not hold.
bool fits(IntegerWidth found, IntegerWidth field) {
    return found != IntegerWidth::reserved && found <= field;
}

}  // namespace

Reader::Result<std::span<const std::uint8_t>> Reader::take(std::uint64_t length) {
    // Compared in 64 bits, before the cast to size_t. With 3 bytes left, asking for 10 reports 7
    // missing and moves nothing.
    if (length > rest_.size()) {
        return std::unexpected(decode_error::UnexpectedEnd{length - rest_.size()});
    }
    auto taken = rest_.first(static_cast<std::size_t>(length));
    rest_ = rest_.subspan(static_cast<std::size_t>(length));
    return taken;
}

Reader::Result<std::uint8_t> Reader::u8() {
    TALYX_TRY(auto byte, take(1));
    return byte[0];
}

Reader::Result<bool> Reader::boolean() {
    TALYX_TRY(std::uint8_t byte, u8());
    if (byte > 1) {
        return std::unexpected(decode_error::InvalidBooleanValue{byte});
    }
    return byte == 1;
}

Reader::Result<std::uint64_t> Reader::varint(IntegerWidth width) {
    TALYX_TRY(std::uint8_t first, u8());
    if (first <= kMaxInlineValue) {
        return first;
    }
    TagInfo tag = describe_tag(first);
    if (!fits(tag.width, width)) {
        return std::unexpected(decode_error::InvalidIntegerType{width, tag.width});
    }
    // For fb 2c 01, first is 251, so two more bytes are read and give 300.
    TALYX_TRY(auto bytes, take(tag.length));
    return little_endian(bytes);
}

Reader::Result<std::uint16_t> Reader::varint16() {
    TALYX_TRY(std::uint64_t value, varint(IntegerWidth::u16));
    // Nothing is lost in the cast, because varint refuses tags wider than u16.
    return static_cast<std::uint16_t>(value);
}

Reader::Result<std::uint32_t> Reader::varint32() {
    TALYX_TRY(std::uint64_t value, varint(IntegerWidth::u32));
    return static_cast<std::uint32_t>(value);
}

Reader::Result<std::uint64_t> Reader::varint64() {
    return varint(IntegerWidth::u64);
}

Reader::Result<std::vector<std::uint8_t>> Reader::byte_string() {
    TALYX_TRY(std::uint64_t length, varint64());
    TALYX_TRY(auto bytes, take(length));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Reader::Result<std::vector<std::uint8_t>> Reader::byte_list() {
    TALYX_TRY(std::uint64_t length, varint64());
    // Read byte by byte, such a list fails at the first byte that is missing.
    if (length > rest_.size()) {
        // With 40 of 100 bytes left, byte_string would report 60 missing and this reports 1.
        return std::unexpected(decode_error::UnexpectedEnd{1});
    }
    TALYX_TRY(auto bytes, take(length));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Reader::Result<std::string> Reader::text() {
    TALYX_TRY(std::string_view view, text_view());
    return std::string(view);
}

// The view points into the reader's input and is usable only while that buffer lives; text returns
// a copy instead.
Reader::Result<std::string_view> Reader::text_view() {
    TALYX_TRY(std::uint64_t length, varint64());
    TALYX_TRY(auto bytes, take(length));
    if (auto invalid = find_invalid_utf8(bytes)) {
        return std::unexpected(decode_error::Utf8{*invalid});
    }
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Reader::Result<bool> Reader::option_tag() {
    TALYX_TRY(std::uint8_t tag, u8());
    if (tag > 1) {
        return std::unexpected(decode_error::UnexpectedVariant{"Option<T>", {0, 1}, tag});
    }
    return tag == 1;
}

Reader::Result<std::uint32_t> Reader::variant_index(std::uint32_t variant_count) {
    TALYX_TRY(std::uint32_t index, varint32());
    if (index >= variant_count) {
        return std::unexpected(decode_error::OtherString{
            fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index,
                        variant_count)});
    }
    return index;
}

Reader::Result<double> Reader::f64() {
    TALYX_TRY(auto bytes, take(8));
    // Any bit pattern is accepted, NaNs included.
    return std::bit_cast<double>(little_endian(bytes));
}

}  // namespace talyx::primitives::record
