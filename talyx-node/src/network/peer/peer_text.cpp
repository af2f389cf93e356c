/*
 * Turns text received from a peer into a bounded, printable form for logs. The loop cuts one UTF-8
 * character or stray byte at a time from the front, escapes it and appends it until the limit is
 * reached.
 */
#include <cstdint>

#include <fmt/format.h>

#include <talyx/node/network/peer_text.hpp>

namespace talyx::node::network {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text) {
    // The text must not be empty, since byte 0 is read at once; the loop below ensures it.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(0);
    std::size_t length = lead < 0x80                   ? 1
                         : lead >= 0xc2 && lead < 0xe0 ? 2
                         : lead >= 0xe0 && lead < 0xf0 ? 3
                         : lead >= 0xf0 && lead < 0xf5 ? 4
                                                       : 0;
    // Covers a stray lead byte and a sequence cut off by the end of the text.
    if (length == 0 || length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// The printable form of one character or stray byte.
std::string escaped(std::string_view character) {
    auto first = static_cast<std::uint8_t>(character[0]);
    if (character.size() == 1) {
        switch (first) {
            case '\n':
                return "\\n";
            case '\r':
                return "\\r";
            case '\t':
                return "\\t";
            // Doubled, so a backslash and n sent by the peer differ from an escaped newline.
            case '\\':
                return "\\\\";
            default:
                break;
        }
        if (first < 0x20 || first >= 0x7f) {
            return fmt::format("\\x{:02x}", first);
        }
        return std::string(character);
    }
    // C1 controls are U+0080..U+009F, encoded C2 80..C2 9F.
    auto second = static_cast<std::uint8_t>(character[1]);
    if (character.size() == 2 && first == 0xc2 && second < 0xa0) {
        return fmt::format("\\u{{{:x}}}", second);
    }
    return std::string(character);
}

}  // namespace

std::string peer_text_for_log(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        std::size_t length = utf8_sequence_length(text);
        std::string piece = escaped(text.substr(0, length == 0 ? 1 : length));
        // The limit counts escaped bytes and whole pieces, so no escape or character is split.
        if (out.size() + piece.size() > kMaxPeerTextInLog) {
            break;
        }
        out += piece;
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return out;
}

}  // namespace talyx::node::network
