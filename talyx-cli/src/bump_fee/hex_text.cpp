#include "bump_fee/hex_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace talyx::cli::bump_fee {

std::string hex_error_text(const runtime::HexError& error, std::string_view text) {
    const auto* digit = error.get_if<runtime::hex_error::InvalidDigit>();
    if (digit == nullptr) {
        return "Odd number of digits";
    }
    // Every byte before it is a hex digit, so the offending byte starts a character.
    std::size_t end = digit->position + 1;
    while (end < text.size() && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) {
        ++end;
    }
    return fmt::format("Invalid character '{}' at position {}",
                       text.substr(digit->position, end - digit->position), digit->position);
}

}  // namespace talyx::cli::bump_fee
