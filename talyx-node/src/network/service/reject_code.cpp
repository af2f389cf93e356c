#include <array>
#include <string>
#include <utility>

#include <talyx/node/network/reject_code.hpp>

namespace talyx::node::network {

namespace {

// The text lower-cased as far as matching ASCII words needs: ASCII letters, and the two
// characters whose lower-case forms contain ASCII letters (KELVIN SIGN to "k"; LATIN CAPITAL
// LETTER I WITH DOT ABOVE to "i" and a combining dot). Other bytes cannot form an ASCII word and
// are kept as they are.
std::string lower_for_matching(std::string_view text) {
    std::string lower;
    lower.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 'A' && byte <= 'Z') {
            lower += static_cast<char>(byte - 'A' + 'a');
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
            lower += 'k';
            i += 2;
        } else if (text.substr(i, 2) == "\xC4\xB0") {
            lower += "i\xCC\x87";
            i += 1;
        } else {
            lower += static_cast<char>(byte);
        }
    }
    return lower;
}

template <std::size_t N>
RejectCode first_match(std::string_view refusal,
                       const std::array<std::pair<std::string_view, RejectCode>, N>& words) {
    const std::string lower = lower_for_matching(refusal);
    for (const auto& [word, code] : words) {
        if (lower.find(word) != std::string::npos) {
            return code;
        }
    }
    return RejectCode::invalid;
}

}  // namespace

RejectCode tx_reject_code(std::string_view refusal) {
    static constexpr std::array<std::pair<std::string_view, RejectCode>, 6> kWords{{
        {"duplicate", RejectCode::duplicate},
        {"fee", RejectCode::insufficient_fee},
        {"insufficient", RejectCode::insufficient_fee},
        {"dust", RejectCode::dust},
        {"nonstandard", RejectCode::nonstandard},
        {"non-standard", RejectCode::nonstandard},
    }};
    return first_match(refusal, kWords);
}

RejectCode block_reject_code(std::string_view refusal) {
    static constexpr std::array<std::pair<std::string_view, RejectCode>, 3> kWords{{
        {"checkpoint", RejectCode::checkpoint},
        {"duplicate", RejectCode::duplicate},
        {"already exists", RejectCode::duplicate},
    }};
    return first_match(refusal, kWords);
}

}  // namespace talyx::node::network
