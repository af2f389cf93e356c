/*
 * Turns the bytes of an answer body into code points and hands them over one at a time. The
 * charset is settled once, from the content type and then from a byte-order mark; after that the
 * loop asks character_at for the character at the current offset. The offset is the only state
 * carried between characters. It advances by the length the decoder reports, so a decoder must
 * return at least 1 or the loop would not end.
 */
#include "bump_fee/body_text.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include <talyx/primitives/record/utf8.hpp>
#include <talyx/runtime/ascii.hpp>
#include <talyx/runtime/utf8.hpp>

namespace talyx::cli::bump_fee {

namespace {

enum class Charset { utf8, utf16le, utf16be, latin1 };

constexpr char32_t kReplacement = 0xFFFD;

// The value of the charset parameter, lower-cased and unquoted; empty when there is none.
std::string charset_label(std::string_view content_type) {
    const std::string lower = runtime::ascii_lower(content_type);
    std::size_t at = 0;
    // Parameters start after a semicolon, so the media type itself is not examined. For example,
    // text/html; Charset="UTF-8" gives utf-8.
    while ((at = lower.find(';', at)) != std::string::npos) {
        ++at;
        std::size_t name = lower.find_first_not_of(" \t", at);
        // Only the first seven characters are compared here; a longer name such as "charsets"
        // fails at the check for '=' below. The search then goes on from the next semicolon.
        if (name == std::string::npos || lower.compare(name, 7, "charset") != 0) {
            continue;
        }
        std::size_t equals = lower.find_first_not_of(" \t", name + 7);
        if (equals == std::string::npos || lower[equals] != '=') {
            continue;
        }
        std::string_view value = std::string_view(lower).substr(equals + 1);
        value = value.substr(0, value.find(';'));
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return {};
}

Charset named_charset(std::string_view content_type) {
    const std::string label = charset_label(content_type);
    // UTF-16 without a byte-order mark is big-endian.
    if (label == "utf-16be" || label == "utf-16") {
        return Charset::utf16be;
    }
    if (label == "utf-16le") {
        return Charset::utf16le;
    }
    // US-ASCII shares the Latin-1 path, so a byte above 127 becomes the code point of the same
    // number instead of a replacement.
    if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii") {
        return Charset::latin1;
    }
    return Charset::utf8;
}

// One character of the body and the bytes it takes.
struct BodyCharacter {
    char32_t scalar = kReplacement;
    std::size_t length = 1;
};

// An ill-formed sequence is replaced as a whole, as far as it forms the start of a character.
BodyCharacter utf8_at(std::string_view bytes, std::size_t at) {
    // A UTF-8 character takes at most four bytes, so this window suffices to judge the one at its
    // start. The offset must lie inside the body.
    const auto window = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at,
                                  std::min<std::size_t>(4, bytes.size() - at));
    const auto invalid = primitives::record::find_invalid_utf8(window);
    // An error later in the window does not concern this character: for "a" followed by 0xFF,
    // valid_up_to is 1 and "a" is decoded normally.
    if (!invalid || invalid->valid_up_to > 0) {
        const runtime::Utf8Step step = runtime::decode_utf8(bytes, at);
        return {step.scalar.value_or(kReplacement), step.length};
    }
    // Without a length the sequence is cut off by the end of the body.
    return {kReplacement, invalid->error_len ? *invalid->error_len : window.size()};
}

BodyCharacter utf16_at(std::string_view bytes, std::size_t at, bool little_endian) {
    // Reads two bytes, so callers first check that the second one exists.
    const auto unit_at = [&](std::size_t i) {
        const auto first = static_cast<std::uint8_t>(bytes[i]);
        const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        return static_cast<char32_t>(little_endian ? first | second << 8 : first << 8 | second);
    };
    if (at + 1 >= bytes.size()) {
        return {kReplacement, 1};  // an odd byte at the end
    }
    const char32_t unit = unit_at(at);
    if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
        const char32_t low = unit_at(at + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            // For the units D83D and DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
            return {0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), 4};
        }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        // Only the surrogate's own two bytes are consumed, so the unit after it is decoded in its
        // own right.
        return {kReplacement, 2};  // a lone surrogate
    }
    return {unit, 2};
}

BodyCharacter character_at(Charset charset, std::string_view bytes, std::size_t at) {
    switch (charset) {
        case Charset::utf16le:
            return utf16_at(bytes, at, true);
        case Charset::utf16be:
            return utf16_at(bytes, at, false);
        case Charset::latin1:
            // The unsigned cast matters: a negative char would widen to a huge code point.
            return {static_cast<std::uint8_t>(bytes[at]), 1};
        case Charset::utf8:
            break;
    }
    return utf8_at(bytes, at);
}

}  // namespace

std::size_t decode_body_text(std::string_view content_type, std::string_view body,
                             const std::function<bool(char32_t)>& take) {
    Charset charset = named_charset(content_type);
    std::size_t at = 0;
    if (body.starts_with("\xEF\xBB\xBF")) {
        charset = Charset::utf8;
        at = 3;
    } else if (body.starts_with("\xFF\xFE")) {
        charset = Charset::utf16le;
        at = 2;
    } else if (body.starts_with("\xFE\xFF")) {
        charset = Charset::utf16be;
        at = 2;
    }
    while (at < body.size()) {
        const BodyCharacter character = character_at(charset, body, at);
        // Stopping before the offset moves keeps the refused character out of the count: if "c" of
        // "abc" is refused, the result is 2.
        if (!take(character.scalar)) {
            break;
        }
        at += character.length;
    }
    return at;
}

}  // namespace talyx::cli::bump_fee
