/*
 * Streams the canonical encoding of a transaction into a sink supplied by the caller. A
 * TransactionView borrows the fields and says whether signatures are zeroed; CanonicalWriter walks
 * the view in a fixed order and hands the bytes to the sink's append() piece by piece. Txids and
 * signing hashes are computed over this encoding, so a change to the order or width of a field
 * changes them too.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <talyx/primitives/transaction.hpp>

namespace talyx::primitives::canonical {

// The fields of a transaction as the canonical encoding sees them. The signing view differs from
// the transaction itself in its version, its type and the parts it leaves out, so it is described
// here rather than copied.
struct TransactionView {
    std::uint32_t version;
    TxType tx_type;
    std::span<const TxInput> inputs;
    std::span<const TxOutput> outputs;
    std::uint64_t nonce;
    std::uint32_t locktime;
    const std::optional<Memo>* memo;  // null: written as absent
    std::span<const ConfidentialTxOutput> confidential_outputs;
    const std::optional<Bytes32>* balance_commitment;  // null: written as absent
    bool zero_signatures;

    // The view holds spans and pointers into tx, so tx must outlive it and its vectors must not be
    // resized meanwhile.
    static TransactionView of(const Transaction& tx, bool zero_signatures) {
        return {tx.version,
                tx.tx_type,
                tx.inputs,
                tx.outputs,
                tx.nonce,
                tx.locktime,
                &tx.memo,
                tx.confidential_outputs,
                &tx.balance_commitment,
                zero_signatures};
    }
};

template <typename Sink>
class CanonicalWriter {
  public:
    explicit CanonicalWriter(Sink& sink) : sink_(sink) {}

    void write(const TransactionView& tx) {
        u32(tx.version);
        u8(static_cast<std::uint8_t>(tx.tx_type));
        u64(tx.inputs.size());
        for (const auto& input : tx.inputs) {
            sink_.append(input.prev_tx_hash.bytes);
            u32(input.prev_output_index);
            // With zeroing on, 4627 zero bytes are written whatever the length of the stored
            // signature, so the output does not depend on it.
            sink_.append(tx.zero_signatures ? kZeroSignature : std::span(input.signature.bytes));
            sink_.append(input.pubkey.bytes);
        }
        u64(tx.outputs.size());
        for (const auto& output : tx.outputs) {
            u64(output.value.units());
            sink_.append(output.pubkey_hash.bytes);
        }
        u64(tx.nonce);
        u32(tx.locktime);
        flagged(tx.memo);
        // The type decides the layout: for other types the encoding ends after the memo, without
        // even a zero count.
        if (tx.tx_type == TxType::confidential_transfer) {
            u64(tx.confidential_outputs.size());
            for (const auto& output : tx.confidential_outputs) {
                sink_.append(output.commitment);
                // The key hash goes before the proof here, although the struct declares it after.
                sink_.append(output.pubkey_hash);
                u64(output.range_proof_bytes.size());
                sink_.append(output.range_proof_bytes);
            }
            flagged(tx.balance_commitment);
        }
    }

  private:
    static constexpr std::array<std::uint8_t, Signature::kLength> kZeroSignature{};

    template <std::size_t N>
    void flagged(const std::optional<std::array<std::uint8_t, N>>* value) {
        // A null pointer and an empty optional give the same single 0 byte.
        bool present = value != nullptr && value->has_value();
        u8(present ? 1 : 0);
        if (present) {
            // The first star follows the pointer, the second unwraps the optional.
            sink_.append(**value);
        }
    }

    void u8(std::uint8_t value) { sink_.append(std::span(&value, 1)); }
    void u32(std::uint32_t value) { little_endian<4>(value); }
    void u64(std::uint64_t value) { little_endian<8>(value); }

    template <std::size_t N>
    void little_endian(std::uint64_t value) {
        std::array<std::uint8_t, N> bytes;
        for (std::size_t i = 0; i < N; ++i) {
            // Lowest byte first: with N = 4, the value 258 becomes 02 01 00 00.
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        // The span points at a local array, so the sink must consume or copy the bytes before
        // append() returns.
        sink_.append(bytes);
    }

    Sink& sink_;
};

}  // namespace talyx::primitives::canonical
