/*
 * Converts bytes to lowercase hex and back, accepting both cases when it reads. All decoding goes
 * through from_hex_into, which fills a span of known size; the other two decoders size their
 * buffer from the text first.
 */
#include <fmt/format.h>

#include <talyx/runtime/hex.hpp>

namespace talyx::runtime {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Digits are never negative, so callers test for a value below zero.
    return -1;
}

// Writes the digits of the bytes into out, which holds two characters per byte.
template <typename Char>
void write_hex(std::span<const std::uint8_t> bytes, Char* out) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The high half goes first: 0x4f becomes '4' and then 'f'.
        out[2 * i] = static_cast<Char>(kDigits[bytes[i] >> 4]);
        out[2 * i + 1] = static_cast<Char>(kDigits[bytes[i] & 0x0f]);
    }
}

}  // namespace

std::string hex_error::OddLength::message() const {
    return fmt::format("odd number of hex digits: {}", length);
}

std::string hex_error::InvalidDigit::message() const {
    return fmt::format("invalid hex digit at position {}", position);
}

std::string hex_error::InvalidLength::message() const {
    return fmt::format("expected {} hex digits, got {}", expected, found);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string text(bytes.size() * 2, '\0');
    write_hex(bytes, text.data());
    return text;
}

// Writes the digits straight into the result, with no std::string holding them on the way.
SecureBuffer to_hex_secret(std::span<const std::uint8_t> bytes) {
    SecureBuffer text(bytes.size() * 2);
    write_hex(bytes, text.data());
    return text;
}

std::expected<void, HexError> from_hex_into(std::string_view text, std::span<std::uint8_t> out) {
    // The exact length is checked before the loop, which then indexes the text without further
    // bounds checks. An empty text fits an empty span.
    if (text.size() != out.size() * 2) {
        return std::unexpected(hex_error::InvalidLength{out.size() * 2, text.size()});
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        int high = digit_value(text[2 * i]);
        if (high < 0) {
            // The position counts characters of the text, not bytes of the output. Bytes decoded
            // before the bad digit stay in out, so a caller must not use it after an error.
            return std::unexpected(hex_error::InvalidDigit{2 * i});
        }
        int low = digit_value(text[2 * i + 1]);
        if (low < 0) {
            return std::unexpected(hex_error::InvalidDigit{2 * i + 1});
        }
        // For "4f", high is 4 and low is 15, which gives 0x4f.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, HexError> from_hex(std::string_view text) {
    // Tested before the halving: five digits would give a two-byte buffer, and from_hex_into would
    // then report a wrong length, 4 expected, instead of an odd one.
    if (text.size() % 2 != 0) {
        return std::unexpected(hex_error::OddLength{text.size()});
    }
    std::vector<std::uint8_t> bytes(text.size() / 2);
    TALYX_TRY_VOID(from_hex_into(text, bytes));
    return bytes;
}

std::expected<SecureBuffer, HexError> from_hex_secret(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::unexpected(hex_error::OddLength{text.size()});
    }
    SecureBuffer bytes(text.size() / 2);
    TALYX_TRY_VOID(from_hex_into(text, bytes.span()));
    return bytes;
}

}  // namespace talyx::runtime
