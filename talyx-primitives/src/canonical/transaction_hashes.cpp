/*
 * Turns a transaction into its canonical bytes and into the two hashes built on them. Each route
 * wraps the transaction in a TransactionView and runs a CanonicalWriter over it; a BufferSink
 * collects the bytes, while a HashSink feeds them to SHA-256 and hashes the digest once more. txid
 * hashes the same view that unsigned_bytes encodes, whereas signing_hash uses signing_view and
 * puts the network id first.
 */
#include <talyx/primitives/transaction.hpp>

#include "canonical/canonical_writer.hpp"
#include "canonical/hash_sink.hpp"

namespace talyx::primitives {

namespace {

std::vector<std::uint8_t> encode(const Transaction& tx, bool zero_signatures) {
    canonical::BufferSink sink(tx.canonical_size());
    canonical::CanonicalWriter(sink).write(canonical::TransactionView::of(tx, zero_signatures));
    return sink.take();
}

// Signatures cover a fixed version and type, so neither is bound by them; a confidential
// transfer's plain outputs and memo are not covered either.
canonical::TransactionView signing_view(const Transaction& tx) {
    // The view takes pointers to the optionals, so these empty ones are static: plain locals would
    // be gone once the view is returned.
    static const std::optional<Memo> kNoMemo;
    static const std::optional<Bytes32> kNoBalance;
    if (tx.tx_type == TxType::confidential_transfer) {
        return {2,
                TxType::confidential_transfer,
                tx.inputs,
                {},
                tx.nonce,
                tx.locktime,
                &kNoMemo,
                tx.confidential_outputs,
                &tx.balance_commitment,
                true};
    }
    return {1,           TxType::transfer, tx.inputs, tx.outputs,  tx.nonce,
            tx.locktime, &tx.memo,         {},        &kNoBalance, true};
}

}  // namespace

std::vector<std::uint8_t> Transaction::serialize() const {
    return encode(*this, false);
}

std::vector<std::uint8_t> Transaction::unsigned_bytes() const {
    return encode(*this, true);
}

Hash256 Transaction::txid() const {
    canonical::HashSink sink;
    canonical::CanonicalWriter(sink).write(canonical::TransactionView::of(*this, true));
    return sink.double_hash();
}

Hash256 Transaction::signing_hash(NetworkKind network) const {
    canonical::HashSink sink;
    // The id goes in before the transaction, so the order of these two calls is part of the hash.
    sink.append(network_id(network));
    canonical::CanonicalWriter(sink).write(signing_view(*this));
    return sink.double_hash();
}

std::size_t Transaction::canonical_size() const {
    // Two outputs, no memo and one input with a 64-byte signature and a 32-byte key give 34 + 80 +
    // 132 = 246, which encode reserves up front.
    std::size_t size = 34 + 40 * outputs.size() + (memo ? 80 : 0);
    for (const auto& input : inputs) {
        size += 36 + input.signature.bytes.size() + input.pubkey.bytes.size();
    }
    if (tx_type == TxType::confidential_transfer) {
        size += 9 + (balance_commitment ? 32 : 0);
        for (const auto& output : confidential_outputs) {
            size += 72 + output.range_proof_bytes.size();
        }
    }
    return size;
}

}  // namespace talyx::primitives
