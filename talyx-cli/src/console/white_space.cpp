/*
 * Trims white space from both ends of UTF-8 text, one whole character at a time: forwards from the
 * front, then backwards from the back. The result is a view into the caller's bytes, empty when
 * the text is nothing but white space, and holds only as long as those bytes do.
 */
#include "console/white_space.hpp"

#include <algorithm>

namespace talyx::cli {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// The character whose encoding is exactly these bytes (valid UTF-8, one character).
char32_t decode(std::span<const std::uint8_t> bytes) {
    const std::uint8_t lead = bytes[0];
    // The lead byte gives its low bits, each continuation byte six more: E3 80 80 starts as 3,
    // becomes 0xC0, then 0x3000, the ideographic space.
    char32_t c = bytes.size() == 1   ? lead
                 : bytes.size() == 2 ? lead & 0x1F
                 : bytes.size() == 3 ? lead & 0x0F
                                     : lead & 0x07;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        c = (c << 6) | (bytes[i] & 0x3F);
    }
    return c;
}

std::size_t encoded_length(std::uint8_t lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xE0) {
        return 2;
    }
    return lead < 0xF0 ? 3 : 4;
}

}  // namespace

std::span<const std::uint8_t> trim_white_space(std::span<const std::uint8_t> text) {
    while (!text.empty()) {
        // The cap keeps the view inside the text should the last character be cut short.
        const std::size_t length = std::min(encoded_length(text.front()), text.size());
        if (!is_white_space(decode(text.first(length)))) {
            break;
        }
        text = text.subspan(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Walks back to the lead byte, since a character can be decoded only from its start.
        while (start > 0 && is_continuation(text[start])) {
            --start;
        }
        if (!is_white_space(decode(text.subspan(start)))) {
            break;
        }
        text = text.first(start);
    }
    return text;
}

}  // namespace talyx::cli
