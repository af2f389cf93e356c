/*
 * Decides whether a chat text may pass, returning a reason for a refusal and nothing for an
 * acceptance. The text is lowercased once; that copy is searched for each banned phrase and then
 * scanned for runs of one character, so "AaAaA" counts as five alike. A text that fails both tests
 * gets the phrase reason.
 */
#include <array>
#include <cstdint>

#include <talyx/node/community/text_filter.hpp>
#include <talyx/runtime/unicode_case.hpp>
#include <talyx/runtime/utf8.hpp>

namespace talyx::node::community {

namespace {

// Lowercase, matched anywhere in the lowercased text.
constexpr std::array<std::string_view, 13> kBannedPhrases{
    "send me your private key",
    "share your seed phrase",
    "double your coins",
    "free talyx giveaway",
    "guaranteed returns",
    "pump and dump",
    "click here to claim",
    "wallet validation required",
    "recover your wallet for you",
    "send 1 get 2",
    "100x guaranteed",
    "limited time airdrop",
    "official support dm",
};

constexpr std::size_t kMaxRepeats = 4;

// A byte that is not UTF-8 counts as a character of its own, distinct from every scalar.
std::uint32_t unit_at(std::string_view text, std::size_t at, std::size_t& length) {
    const runtime::Utf8Step step = runtime::decode_utf8(text, at);
    length = step.length;
    // Scalars end at 0x10FFFF, so adding 0x110000 keeps stray bytes clear of them: byte 0xFF
    // becomes 0x1100FF.
    return step.scalar ? static_cast<std::uint32_t>(*step.scalar)
                       : 0x110000u + static_cast<std::uint8_t>(text[at]);
}

bool has_long_run(std::string_view text) {
    std::uint32_t previous = 0;
    std::size_t run = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const std::uint32_t unit = unit_at(text, at, length);
        run = run > 0 && unit == previous ? run + 1 : 1;
        previous = unit;
        // Four alike in a row pass and the fifth refuses: "aaaab" peaks at 4, "aaaaa" reaches 5.
        if (run > kMaxRepeats) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> check_chat_text(std::string_view text) {
    const std::string lower = runtime::to_lower_full(text);
    for (std::string_view phrase : kBannedPhrases) {
        if (lower.find(phrase) != std::string::npos) {
            return "policy violation: contains banned phrase";
        }
    }
    if (has_long_run(lower)) {
        return "spam: excessive repeated characters";
    }
    return std::nullopt;
}

std::string_view local_moderator_id() {
    return "talyx-mind-local";
}

}  // namespace talyx::node::community
