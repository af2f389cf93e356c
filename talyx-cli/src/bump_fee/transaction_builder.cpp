/*
 * Collects the parts of a transfer through chained calls and turns them into one signed
 * transaction. The parts may be added in any order, because nothing is checked before build. That
 * call consumes the builder: it leaves the work to assemble, then drops the key pair, inputs and
 * outputs. assemble fills in the transaction, hashes its unsigned bytes and copies the one
 * signature into every input.
 */
#include "bump_fee/transaction_builder.hpp"

#include <talyx/primitives/hashing.hpp>

namespace talyx::cli::bump_fee {

namespace {

using wallet::WalletError;

std::unexpected<WalletError> incomplete(std::string what) {
    return std::unexpected<WalletError>(wallet::wallet_error::BuilderIncomplete{std::move(what)});
}

}  // namespace

TransactionBuilder::TransactionBuilder(std::optional<std::uint64_t> nonce, std::uint32_t locktime,
                                       std::optional<primitives::Memo> memo,
                                       std::string_view signing_domain)
    : nonce_(nonce), signing_domain_(signing_domain), locktime_(locktime), memo_(memo) {}

TransactionBuilder& TransactionBuilder::with_keypair(crypto::KeyPair keypair) {
    // Destroying the held key pair wipes its seed before the new one takes its place.
    keypair_.reset();
    keypair_.emplace(std::move(keypair));
    return *this;
}

TransactionBuilder& TransactionBuilder::add_input(const primitives::Hash256& prev_tx_hash,
                                                  std::uint32_t prev_output_index) {
    inputs_.emplace_back(prev_tx_hash, prev_output_index);
    return *this;
}

TransactionBuilder& TransactionBuilder::add_output(primitives::Amount value,
                                                   const primitives::Hash256& pubkey_hash) {
    outputs_.push_back(primitives::TxOutput{value, pubkey_hash});
    return *this;
}

std::expected<primitives::Transaction, WalletError> TransactionBuilder::build() && {
    auto built = assemble();
    // Clearing here and not in assemble covers each of its early returns as well. A second build
    // without a new key pair therefore fails.
    keypair_.reset();
    inputs_ = {};
    outputs_ = {};
    return built;
}

std::expected<primitives::Transaction, WalletError> TransactionBuilder::assemble() const {
    // These checks must stay ahead of the rest: nonce_ and keypair_ are dereferenced below without
    // another test.
    if (!nonce_) {
        return incomplete("nonce not set");
    }
    if (!keypair_) {
        return incomplete("keypair not set");
    }
    if (inputs_.empty()) {
        return incomplete("no inputs");
    }
    if (outputs_.empty()) {
        return incomplete("no outputs");
    }
    auto pubkey = primitives::PublicKey::from_bytes(keypair_->public_key().bytes);
    if (!pubkey) {
        return std::unexpected(wallet::wallet_error::InvalidPublicKey{});
    }

    primitives::Transaction tx;
    tx.version = 1;
    tx.tx_type = primitives::TxType::transfer;
    tx.inputs.reserve(inputs_.size());
    for (const auto& [prev_tx_hash, prev_output_index] : inputs_) {
        // The signature is left empty: the unsigned encoding writes zeros in its place.
        tx.inputs.push_back(primitives::TxInput{prev_tx_hash, prev_output_index, {}, *pubkey});
    }
    tx.outputs = outputs_;
    tx.nonce = *nonce_;
    tx.locktime = locktime_;
    tx.memo = memo_;

    // Every field but the signatures has to be final by now, since the digest covers the encoded
    // bytes: an output changed after this would leave a signature that no longer verifies.
    const auto digest = primitives::domain_double_sha256(signing_domain_, tx.unsigned_bytes());
    auto signed_digest = keypair_->sign(digest.bytes);
    if (!signed_digest) {
        return std::unexpected(wallet::wallet_error::InvalidPrivateKey{});
    }
    auto signature = primitives::Signature::from_bytes(signed_digest->bytes);
    if (!signature) {
        return std::unexpected(wallet::wallet_error::SignatureVerificationFailed{});
    }
    // Filling these in does not upset the digest, which was taken with zeros in their place.
    for (auto& input : tx.inputs) {
        input.signature = *signature;
    }
    return tx;
}

}  // namespace talyx::cli::bump_fee
