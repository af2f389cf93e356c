/*
 * Rewrites text character by character so that it prints visibly on a terminal, with append_shown
 * deciding the form of each one.
 */
#include "bump_fee/outside_text.hpp"

#include <cstdint>

#include <fmt/format.h>

#include <talyx/runtime/unicode_category.hpp>
#include <talyx/runtime/utf8.hpp>

namespace talyx::cli::bump_fee {

namespace {

constexpr char32_t kShownForIllFormedByte = 0xFFFD;

bool is_control(char32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
}

}  // namespace

void append_shown(std::string& out, char32_t scalar) {
    if (is_control(scalar) || runtime::is_format_character(scalar)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(scalar));
    } else {
        runtime::append_utf8(out, scalar);
    }
}

std::string escape_for_terminal(std::string_view text) {
    std::string escaped;
    // Only a first guess, as one control byte can grow to six characters.
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const runtime::Utf8Step step = runtime::decode_utf8(text, at);
        append_shown(escaped, step.scalar.value_or(kShownForIllFormedByte));
        // The loop ends only if each step covers at least one byte, ill-formed input included.
        at += step.length;
    }
    return escaped;
}

}  // namespace talyx::cli::bump_fee
