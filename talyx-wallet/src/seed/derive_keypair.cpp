/*
 * Derives an account's key pair from the seed and the account number, drawing no randomness, so a
 * restored seed leads back to the same accounts. HKDF expands the seed under the account's label
 * into secret bytes, which then seed the key pair.
 */
#include <talyx/wallet/seed.hpp>

#include "seed/account_label.hpp"
#include "seed/hkdf_sha512.hpp"

namespace talyx::wallet::seed {

namespace {

constexpr std::size_t kExpandedLength = 64;

}  // namespace

std::expected<crypto::KeyPair, WalletError> derive_keypair(std::span<const std::uint8_t> bip39_seed,
                                                           std::uint32_t account) {
    runtime::SecretArray<kExpandedLength> expanded;
    if (!hkdf_sha512(bip39_seed, account_label(account), expanded.span())) {
        return std::unexpected(wallet_error::InvalidSeedPhrase{});
    }
    // The first half is the ML-DSA-87 seed; KeyPair ignores the rest.
    TALYX_TRY(auto key_pair, crypto::KeyPair::from_seed(expanded.span()));
    // A public key of any other length is refused before the pair leaves this function.
    if (key_pair.public_key().bytes.size() != primitives::PublicKey::kLength) {
        return std::unexpected(wallet_error::InvalidPublicKey{});
    }
    return key_pair;
}

}  // namespace talyx::wallet::seed
