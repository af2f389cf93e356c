/*
 * Turns the node's textual account of a transaction into typed fields and refuses it unless it is
 * the one asked for. decode_stuck_transaction parses the hashes and amounts, and described joins
 * them with the type, memo, keys and signatures. transaction_with_id compares the id of the result
 * with the wanted one, and owned_transaction goes on to compare the inputs' keys with the
 * wallet's. signed_for stands apart and is the one that verifies signatures.
 */
#include "bump_fee/stuck_transaction.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include <talyx/crypto/signature.hpp>
#include <talyx/runtime/hex.hpp>

#include "bump_fee/hex_text.hpp"

namespace talyx::cli::bump_fee {

namespace {

using Failure = std::unexpected<std::string>;

// The 32 bytes of a hash field, or the line naming the field's fault.
std::expected<primitives::Hash256, std::string> decode_hash(std::string_view field,
                                                            const std::string& text) {
    auto bytes = runtime::from_hex(text);
    if (!bytes) {
        return Failure(
            fmt::format("bad {} '{}': {}", field, text, hex_error_text(bytes.error(), text)));
    }
    // Well-formed hex can still have the wrong length: 62 digits give 31 bytes and are refused
    // here.
    auto hash = primitives::Hash256::from_slice(*bytes);
    if (!hash) {
        return Failure(fmt::format("{} must be 32 bytes", field));
    }
    return *hash;
}

// An unlisted name gives nothing, which transaction_with_id reports as an id mismatch and not as
// an unknown type.
std::optional<primitives::TxType> tx_type_named(std::string_view name) {
    using primitives::TxType;
    for (const auto& [type, text] :
         {std::pair{TxType::coinbase, "coinbase"}, std::pair{TxType::transfer, "transfer"},
          std::pair{TxType::confidential_transfer, "confidential_transfer"},
          std::pair{TxType::username_registration, "username_registration"}}) {
        if (name == text) {
            return type;
        }
    }
    return std::nullopt;
}

// The 80 memo bytes the text stands for: the node cuts the zero bytes at the end off.
std::optional<std::optional<primitives::Memo>> memo_bytes(const std::optional<std::string>& text) {
    // The two layers differ: an empty inner optional is a transaction without a memo, an empty
    // outer one is a text too long to be a memo.
    if (!text) {
        return std::optional<primitives::Memo>();
    }
    // Zeroed before the copy, so a 5-byte text is followed by 75 zero bytes, the ones the node cut
    // off.
    primitives::Memo memo{};
    if (text->size() > memo.size()) {
        return std::nullopt;
    }
    std::copy(text->begin(), text->end(), memo.begin());
    return std::optional(memo);
}

// The transaction the detail describes, or nothing when a field cannot stand for one.
std::optional<primitives::Transaction> described(const TransactionDetail& detail,
                                                 const StuckTransaction& stuck) {
    const auto type = tx_type_named(detail.tx_type);
    const auto memo = memo_bytes(detail.memo);
    if (!type || !memo) {
        return std::nullopt;
    }
    primitives::Transaction tx;
    tx.version = detail.version;
    tx.tx_type = *type;
    tx.inputs.reserve(stuck.inputs.size());
    // Positions in `stuck` index `detail.inputs` too, so `stuck` must be decoded from this same
    // detail; decode_stuck_transaction keeps one entry per input, in order.
    for (std::size_t i = 0; i < stuck.inputs.size(); ++i) {
        auto signature = runtime::from_hex(detail.inputs[i].signature);
        auto pubkey = runtime::from_hex(detail.inputs[i].pubkey);
        if (!signature || !pubkey) {
            return std::nullopt;
        }
        tx.inputs.push_back(primitives::TxInput{stuck.inputs[i].first, stuck.inputs[i].second,
                                                primitives::Signature{std::move(*signature)},
                                                primitives::PublicKey{std::move(*pubkey)}});
    }
    tx.outputs = stuck.outputs;
    tx.nonce = detail.nonce;
    tx.locktime = detail.locktime;
    tx.memo = *memo;
    return tx;
}

}  // namespace

std::expected<StuckTransaction, std::string> decode_stuck_transaction(
    const TransactionDetail& detail) {
    StuckTransaction stuck{{}, {}, detail.nonce, detail.locktime};
    stuck.inputs.reserve(detail.inputs.size());
    for (const auto& input : detail.inputs) {
        TALYX_TRY(auto hash, decode_hash("prev_tx_hash", input.prev_tx_hash));
        stuck.inputs.emplace_back(hash, input.prev_output_index);
    }
    stuck.outputs.reserve(detail.outputs.size());
    for (const auto& output : detail.outputs) {
        TALYX_TRY(auto hash, decode_hash("pubkey_hash", output.pubkey_hash));
        auto value = primitives::Amount::create(output.value);
        if (!value) {
            return Failure(
                fmt::format("invalid output amount {}: {}", output.value, value.error().message()));
        }
        stuck.outputs.push_back(primitives::TxOutput{*value, hash});
    }
    return stuck;
}

std::expected<primitives::Transaction, std::string> transaction_with_id(
    const TransactionDetail& detail, std::string_view txid) {
    const auto fields = decode_stuck_transaction(detail);
    // A field that does not decode ends in the same mismatch line as a wrong id; the more exact
    // text from decode_stuck_transaction is dropped here.
    auto tx = fields ? described(detail, *fields) : std::nullopt;
    const auto wanted = runtime::from_hex(txid);
    // Comparing bytes makes the case of the hex irrelevant, and a shorter `txid` is unequal, not a
    // matching prefix. The two tests in front guard the dereferences.
    if (!tx || !wanted || !std::ranges::equal(tx->txid().bytes, *wanted)) {
        return Failure(
            fmt::format("transaction returned by the node does not match txid {}", txid));
    }
    return std::move(*tx);
}

std::expected<primitives::Transaction, std::string> owned_transaction(
    const TransactionDetail& detail, std::string_view txid,
    const primitives::PublicKey& wallet_key) {
    TALYX_TRY(auto tx, transaction_with_id(detail, txid));
    // TransactionBuilder puts one public key and one signature on all inputs, so a single input
    // under another key rules the whole transaction out. The index in the message counts from 0.
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        if (tx.inputs[i].pubkey != wallet_key) {
            return Failure(fmt::format("input {} is not spent by the wallet key", i));
        }
    }
    return tx;
}

bool signed_for(const primitives::Transaction& tx, primitives::NetworkKind network) {
    // One digest serves all inputs, as it depends on the transaction and the network alone. With
    // no inputs all_of gives true.
    const auto digest = tx.signing_hash(network);
    return std::ranges::all_of(tx.inputs, [&digest](const primitives::TxInput& input) {
        return crypto::verify_signature(digest.bytes, input.signature.bytes, input.pubkey.bytes)
            .has_value();
    });
}

}  // namespace talyx::cli::bump_fee
