#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <talyx/primitives/record/decode_error.hpp>

namespace talyx::primitives::record {

// Reads values of the record encoding from a borrowed byte slice, advancing past each value.
// Lengths and counts from the input are compared with the bytes present before anything is
// reserved, and no read reserves more than kMaxReservation bytes ahead of the data.
class Reader {
  public:
    static constexpr std::size_t kMaxReservation = 1 << 20;

    template <typename T>
    using Result = std::expected<T, RecordDecodeError>;

    explicit Reader(std::span<const std::uint8_t> input) : rest_(input) {}

    // The bytes not read yet.
    std::span<const std::uint8_t> remaining() const { return rest_; }

    Result<std::uint8_t> u8();
    Result<bool> boolean();
    Result<std::uint16_t> varint16();
    Result<std::uint32_t> varint32();
    Result<std::uint64_t> varint64();
    Result<std::uint64_t> count() { return varint64(); }

    // A byte string read in one piece.
    Result<std::vector<std::uint8_t>> byte_string();
    // A byte string read as a list of bytes: an early end reports one byte missing.
    Result<std::vector<std::uint8_t>> byte_list();
    Result<std::string> text();
    // A text checked like text() but borrowed from the input instead of copied.
    Result<std::string_view> text_view();

    template <std::size_t N>
    Result<std::array<std::uint8_t, N>> fixed() {
        std::array<std::uint8_t, N> out;
        auto bytes = take(N);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        std::ranges::copy(*bytes, out.begin());
        return out;
    }

    // An option tag: true when a value follows.
    Result<bool> option_tag();
    // An enumeration's variant index, checked against the number of variants.
    Result<std::uint32_t> variant_index(std::uint32_t variant_count);
    // IEEE-754 binary64, little-endian.
    Result<double> f64();

    // A list: the count, then each element read by read_element(*this).
    template <typename T, typename ReadElement>
    Result<std::vector<T>> list(ReadElement&& read_element) {
        auto announced = count();
        if (!announced) {
            return std::unexpected(announced.error());
        }
        std::vector<T> elements;
        elements.reserve(reservation_for(*announced, sizeof(T)));
        for (std::uint64_t i = 0; i < *announced; ++i) {
            Result<T> element = read_element(*this);
            if (!element) {
                return std::unexpected(std::move(element).error());
            }
            elements.push_back(std::move(*element));
        }
        return elements;
    }

    // How many elements of element_size bytes a list may reserve for before reading them.
    static std::size_t reservation_for(std::uint64_t announced, std::size_t element_size) {
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(announced, kMaxReservation / element_size));
    }

  private:
    Result<std::uint64_t> varint(IntegerWidth width);
    Result<std::span<const std::uint8_t>> take(std::uint64_t length);

    std::span<const std::uint8_t> rest_;
};

}  // namespace talyx::primitives::record
