#include "bump_fee/outside_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace talyx::cli::bump_fee {

std::string escape_controls(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            escaped += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<std::uint8_t>(text[i + 1]) >= 0x80 &&
                   static_cast<std::uint8_t>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F.
            escaped += fmt::format("\\u{{{:x}}}", static_cast<std::uint8_t>(text[++i]));
        } else {
            escaped += text[i];
        }
    }
    return escaped;
}

}  // namespace talyx::cli::bump_fee
