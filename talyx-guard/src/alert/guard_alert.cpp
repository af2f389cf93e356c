/*
 * Builds the exact bytes an alert's signature covers and derives the alert's id from them.
 */
#include <fmt/format.h>

#include <talyx/guard/guard_alert.hpp>
#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/runtime/saturating.hpp>

namespace talyx::guard {

namespace {

constexpr std::string_view kMessageDomain = "talyx-guard-alert:v1:";
constexpr std::size_t kIdBytes = 8;

}  // namespace

std::uint64_t score_milli(double score) {
    // A score of 3.4567 becomes 3456.7 and is signed as 3456.
    return runtime::saturating_from_float<std::uint64_t>(score * 1000.0);
}

std::vector<std::uint8_t> alert_signing_message(AnomalyKind kind, std::uint64_t height,
                                                std::uint64_t score_milli) {
    // Twenty digits fit the largest 64-bit value, so the padded fields keep a fixed width.
    const std::string text =
        fmt::format("{}{}:h{:020}:s{:020}", kMessageDomain, code(kind), height, score_milli);
    return {text.begin(), text.end()};
}

std::string alert_id(std::span<const std::uint8_t> message) {
    const auto digest = primitives::sha256::hash(message);
    // Eight bytes give an id of 16 hex digits.
    return runtime::to_hex(std::span(digest).first(kIdBytes));
}

}  // namespace talyx::guard
