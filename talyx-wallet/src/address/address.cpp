/*
 * Turns an account hash into its text address and back. An address is the prefix, the hash in hex
 * and the hex of a checksum, which is the start of a double SHA-256 over a fixed domain string and
 * the hash. Parsing picks the form by total length: the short form ends after the hash and has
 * nothing to check, while the full form has its checksum recomputed by the same function that
 * formatting uses.
 */
#include <algorithm>
#include <span>

#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/wallet/address.hpp>

namespace talyx::wallet::address {

namespace {

constexpr std::string_view kPrefix = "tlz";
// Part of the hashed preimage, so a change here makes every full address already handed out fail
// with InvalidChecksum.
constexpr std::string_view kChecksumDomain = "talyx-addr-v2:";
constexpr std::size_t kHexDigitsOfHash = 2 * primitives::Hash256::kLength;
constexpr std::size_t kShortLength = kPrefix.size() + kHexDigitsOfHash;
// With a 32-byte hash and a 4-byte checksum the short form has 3 + 64 = 67 characters and the full
// form 67 + 8 = 75.
constexpr std::size_t kFullLength = kShortLength + 2 * std::tuple_size_v<Checksum>;

}  // namespace

Checksum checksum(const primitives::Hash256& account) {
    std::array<std::uint8_t, kChecksumDomain.size() + primitives::Hash256::kLength> preimage{};
    const auto after_domain =
        std::copy(kChecksumDomain.begin(), kChecksumDomain.end(), preimage.begin());
    std::copy(account.bytes.begin(), account.bytes.end(), after_domain);
    const auto digest = primitives::sha256::double_hash(preimage);
    Checksum sum{};
    std::copy_n(digest.begin(), sum.size(), sum.begin());
    return sum;
}

std::string format_address(const primitives::Hash256& account) {
    return std::string(kPrefix) + account.to_hex() + runtime::to_hex(checksum(account));
}

std::expected<primitives::Hash256, WalletError> parse_address(std::string_view text) {
    if (!text.starts_with(kPrefix) || text.size() <= kPrefix.size()) {
        return std::unexpected(wallet_error::InvalidAddress{});
    }
    const std::string_view digits = text.substr(kPrefix.size());
    primitives::Hash256 account;
    if (text.size() == kShortLength) {
        if (!runtime::from_hex_into(digits, account.bytes)) {
            return std::unexpected(wallet_error::InvalidAddress{});
        }
        return account;
    }
    if (text.size() == kFullLength) {
        std::array<std::uint8_t, primitives::Hash256::kLength + std::tuple_size_v<Checksum>> body{};
        if (!runtime::from_hex_into(digits, body)) {
            return std::unexpected(wallet_error::InvalidAddress{});
        }
        const auto hash_bytes = std::span(body).first<primitives::Hash256::kLength>();
        std::copy(hash_bytes.begin(), hash_bytes.end(), account.bytes.begin());
        const Checksum expected = checksum(account);
        // The text is well-formed hex by now, so a mismatch means a mistyped digit or a foreign
        // checksum and gets its own error.
        if (!std::equal(expected.begin(), expected.end(), body.begin() + hash_bytes.size())) {
            return std::unexpected(wallet_error::InvalidChecksum{});
        }
        return account;
    }
    return std::unexpected(wallet_error::InvalidAddress{});
}

}  // namespace talyx::wallet::address
