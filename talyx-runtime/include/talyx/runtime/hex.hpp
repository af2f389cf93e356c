#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <talyx/runtime/error.hpp>
#include <talyx/runtime/secure_buffer.hpp>

namespace talyx::runtime {

namespace hex_error {

struct OddLength {
    static constexpr std::string_view debug_name = "OddLength";
    std::size_t length;
    auto debug_values() const { return std::tie(length); }
    std::string message() const;
    bool operator==(const OddLength&) const = default;
};

struct InvalidDigit {
    static constexpr std::string_view debug_name = "InvalidDigit";
    std::size_t position;
    auto debug_values() const { return std::tie(position); }
    std::string message() const;
    bool operator==(const InvalidDigit&) const = default;
};

struct InvalidLength {
    static constexpr std::string_view debug_name = "InvalidLength";
    std::size_t expected;
    std::size_t found;
    auto debug_fields() const {
        return std::tuple{debug::field("expected", expected), debug::field("found", found)};
    }
    std::string message() const;
    bool operator==(const InvalidLength&) const = default;
};

}  // namespace hex_error

struct HexError
    : ErrorEnum<hex_error::OddLength, hex_error::InvalidDigit, hex_error::InvalidLength> {
    using ErrorEnum::ErrorEnum;
};

// Lower-case hexadecimal text of the bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Reads hexadecimal text in either case.
std::expected<std::vector<std::uint8_t>, HexError> from_hex(std::string_view text);

// Reads hexadecimal text of exactly out.size() bytes into out; on failure out is unspecified.
std::expected<void, HexError> from_hex_into(std::string_view text, std::span<std::uint8_t> out);

// The same two for secrets: the text and the bytes live only in wiped buffers.
SecureBuffer to_hex_secret(std::span<const std::uint8_t> bytes);
std::expected<SecureBuffer, HexError> from_hex_secret(std::string_view text);

}  // namespace talyx::runtime
