/*
 * Makes the body of a refusal printable and bounded: the decoder passes on one character at a time
 * until the callback turns one down.
 */
#include "bump_fee/rejection_text.hpp"

#include <fmt/format.h>

#include "bump_fee/body_text.hpp"
#include "bump_fee/outside_text.hpp"

namespace talyx::cli::bump_fee {

std::string rejection_text(std::string_view content_type, std::string_view body) {
    std::string shown;
    std::string character;
    const std::size_t read = decode_body_text(content_type, body, [&](char32_t scalar) {
        character.clear();
        append_shown(character, scalar);
        // At 4095 bytes shown, a one-byte character still fits, while a two-byte one ends the
        // decoding.
        if (shown.size() + character.size() > kShownRejectionBytes) {
            return false;
        }
        shown += character;
        return true;
    });
    if (const std::size_t left_out = body.size() - read; left_out > 0) {
        shown += fmt::format(" [{} more {} of the answer not shown]", left_out,
                             left_out == 1 ? "byte" : "bytes");
    }
    return shown;
}

}  // namespace talyx::cli::bump_fee
