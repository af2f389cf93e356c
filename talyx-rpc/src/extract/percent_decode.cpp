/*
 * Decodes percent escapes in one pass from left to right, so a decoded byte is not decoded again:
 * "%2541" becomes "%41".
 */
#include "extract/percent_decode.hpp"

#include <optional>

namespace talyx::rpc {

namespace {

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

}  // namespace

std::string percent_decode(std::string_view text, PlusSign plus) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus == PlusSign::space) {
            decoded += ' ';
            continue;
        }
        // Both digits must lie inside the text: in "a%4" the "%" is at 1, and 1 + 2 is not below
        // 3, so it is kept.
        if (c == '%' && i + 2 < text.size()) {
            auto high = hex_digit(text[i + 1]);
            auto low = hex_digit(text[i + 2]);
            if (high && low) {
                // "%2F" gives 2 * 16 + 15 = 47, the byte of "/".
                decoded += static_cast<char>(*high * 16 + *low);
                i += 2;
                continue;
            }
        }
        decoded += c;
    }
    return decoded;
}

}  // namespace talyx::rpc
