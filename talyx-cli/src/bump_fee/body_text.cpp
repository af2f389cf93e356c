#include "bump_fee/body_text.hpp"

#include <cstdint>
#include <span>

#include <talyx/primitives/record/utf8.hpp>
#include <talyx/runtime/ascii.hpp>

namespace talyx::cli::bump_fee {

namespace {

enum class Charset { utf8, utf16le, utf16be, latin1 };

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The value of the charset parameter, lower-cased and unquoted; empty when there is none.
std::string charset_label(std::string_view content_type) {
    const std::string lower = runtime::ascii_lower(content_type);
    std::size_t at = 0;
    while ((at = lower.find(';', at)) != std::string::npos) {
        ++at;
        std::size_t name = lower.find_first_not_of(" \t", at);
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
    if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii") {
        return Charset::latin1;
    }
    return Charset::utf8;
}

void append_utf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    const auto unit_at = [&](std::size_t i) {
        const auto first = static_cast<std::uint8_t>(bytes[i]);
        const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        return static_cast<char32_t>(little_endian ? first | second << 8 : first << 8 | second);
    };
    std::string text;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t unit = unit_at(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit_at(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            text += kReplacement;  // a lone surrogate
        } else {
            append_utf8(text, unit);
        }
    }
    if (i < bytes.size()) {
        text += kReplacement;  // an odd byte at the end
    }
    return text;
}

std::string decode_latin1(std::string_view bytes) {
    std::string text;
    for (const char byte : bytes) {
        append_utf8(text, static_cast<std::uint8_t>(byte));
    }
    return text;
}

}  // namespace

std::string decode_body_text(std::string_view content_type, std::string_view body) {
    Charset charset = named_charset(content_type);
    if (body.starts_with("\xEF\xBB\xBF")) {
        charset = Charset::utf8;
        body.remove_prefix(3);
    } else if (body.starts_with("\xFF\xFE")) {
        charset = Charset::utf16le;
        body.remove_prefix(2);
    } else if (body.starts_with("\xFE\xFF")) {
        charset = Charset::utf16be;
        body.remove_prefix(2);
    }
    switch (charset) {
        case Charset::utf16le:
            return decode_utf16(body, true);
        case Charset::utf16be:
            return decode_utf16(body, false);
        case Charset::latin1:
            return decode_latin1(body);
        case Charset::utf8:
            break;
    }
    return primitives::record::lossy_utf8(
        std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

}  // namespace talyx::cli::bump_fee
