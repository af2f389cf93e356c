#pragma once

// Assembles a plain transfer from previous-output references and outputs and signs it once: every
// input carries the same signature and public key.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <talyx/crypto/key_pair.hpp>
#include <talyx/primitives/transaction.hpp>
#include <talyx/wallet/wallet_error.hpp>

namespace talyx::cli::bump_fee {

class TransactionBuilder {
  public:
    // `signing_domain` goes before the unsigned canonical bytes when they are hashed for signing:
    // a network id, so that the signature is the one a node of that network verifies.
    TransactionBuilder(std::optional<std::uint64_t> nonce, std::uint32_t locktime,
                       std::optional<primitives::Memo> memo, std::string_view signing_domain);

    // Replaces the signer; the seed held before is wiped first.
    TransactionBuilder& with_keypair(crypto::KeyPair keypair);
    TransactionBuilder& add_input(const primitives::Hash256& prev_tx_hash,
                                  std::uint32_t prev_output_index);
    TransactionBuilder& add_output(primitives::Amount value,
                                   const primitives::Hash256& pubkey_hash);

    // A version 1 transfer signed over the signing domain and the unsigned canonical bytes. Fails
    // on the first missing piece: nonce, key pair, inputs, outputs. The seed is wiped whatever the
    // outcome.
    std::expected<primitives::Transaction, wallet::WalletError> build() &&;

  private:
    std::expected<primitives::Transaction, wallet::WalletError> assemble() const;

    std::optional<std::uint64_t> nonce_;
    std::vector<std::pair<primitives::Hash256, std::uint32_t>> inputs_;
    std::vector<primitives::TxOutput> outputs_;
    std::string signing_domain_;
    std::optional<crypto::KeyPair> keypair_;
    std::uint32_t locktime_ = 0;
    std::optional<primitives::Memo> memo_;
};

}  // namespace talyx::cli::bump_fee
