#include <cstdint>

#include <talyx/runtime/utf8.hpp>

namespace talyx::runtime {

Utf8Step decode_utf8(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t scalar = 0;
    // The bounds of the second byte exclude overlong forms, surrogates and values past U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        scalar = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        scalar = lead & 0x0f;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        scalar = lead & 0x07;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return {};
    }
    if (text.size() - at < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(i);
        if (i == 1 ? (next < low || next > high) : (next & 0xc0) != 0x80) {
            return {};
        }
        scalar = (scalar << 6) | (next & 0x3f);
    }
    return {scalar, length};
}

void append_utf8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xc0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3f));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xe0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (scalar & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (scalar & 0x3f));
    }
}

std::string_view leading_bytes(std::string_view text, std::size_t max) {
    if (text.size() <= max) {
        return text;
    }
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

}  // namespace talyx::runtime
