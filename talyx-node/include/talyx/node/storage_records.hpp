/*
 * Pairs plain record structs with functions that turn them into bytes and back through the record
 * Writer and Reader. UtxoEntry and TxLocation describe the chain as it stands, while BlockUndo
 * bundles the UtxoUndo and NonceUndo values that ChainState::disconnect_block needs to step back
 * from the tip. The undo values hold earlier state, so they have to be gathered before a block's
 * changes replace it.
 */
#pragma once

// The records the chain database stores besides blocks and transactions.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/record/decode_error.hpp>
#include <talyx/primitives/record/reader.hpp>
#include <talyx/primitives/record/writer.hpp>
#include <talyx/runtime/debug.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::node {

using primitives::Hash256;
using runtime::debug::field;

namespace utxo_decode_error {

TALYX_ERROR_TAG(Record, "failed to deserialize UTXO: ");
using Record = runtime::WrappedVariant<RecordTag, primitives::record::RecordDecodeError>;

}  // namespace utxo_decode_error

// Why a stored unspent output could not be read; the queries report its text as Deserialization.
struct UtxoDecodeError : runtime::ErrorEnum<utxo_decode_error::Record> {
    using ErrorEnum::ErrorEnum;
};

// Holds no txid or output index: put_utxo and get_utxo take those separately, as the identity of
// the record.
struct UtxoEntry {
    static constexpr std::string_view debug_name = "UtxoEntry";

    std::uint64_t value = 0;
    Hash256 pubkey_hash;
    // The height of the block that created the output, from which the maturity of a coinbase
    // output is counted.
    std::uint32_t height = 0;
    bool is_coinbase = false;
    // An absent commitment and one of 32 zero bytes are different values, and == tells them apart.
    std::optional<std::array<std::uint8_t, 32>> confidential_commitment;

    std::vector<std::uint8_t> encode() const;
    // Reads the record at the start of bytes; what follows it is ignored.
    static std::expected<UtxoEntry, UtxoDecodeError> decode(std::span<const std::uint8_t> bytes);

    auto debug_fields() const {
        return std::tuple{field("value", value), field("pubkey_hash", pubkey_hash),
                          field("height", height), field("is_coinbase", is_coinbase),
                          field("confidential_commitment", confidential_commitment)};
    }
    bool operator==(const UtxoEntry&) const = default;
};

// Says where a transaction sits in the chain, not what it contains.
// StorageBatch::index_block_transactions writes one per transaction and
// remove_block_transactions_index takes them out again, so a locator lasts as long as its block is
// connected.
struct TxLocation {
    static constexpr std::string_view debug_name = "TxLocation";

    Hash256 block_hash;
    std::uint32_t tx_position = 0;
    std::uint32_t block_height = 0;

    auto debug_fields() const {
        return std::tuple{field("block_hash", block_hash), field("tx_position", tx_position),
                          field("block_height", block_height)};
    }
    bool operator==(const TxLocation&) const = default;
};

// A spent output as it stood before the block that spent it.
struct UtxoUndo {
    static constexpr std::string_view debug_name = "UtxoUndo";

    // Unlike UtxoEntry, the undo value must name its output itself, because it is stored in a list
    // under the block and not under the output's own key.
    Hash256 txid;
    std::uint32_t output_index = 0;
    std::uint64_t value = 0;
    Hash256 pubkey_hash;
    std::uint32_t height = 0;
    bool is_coinbase = false;

    auto debug_fields() const {
        return std::tuple{field("txid", txid),     field("output_index", output_index),
                          field("value", value),   field("pubkey_hash", pubkey_hash),
                          field("height", height), field("is_coinbase", is_coinbase)};
    }
    bool operator==(const UtxoUndo&) const = default;
};

struct NonceUndo {
    static constexpr std::string_view debug_name = "NonceUndo";

    Hash256 pubkey_hash;
    // The earlier value itself, not a difference: if a block moves an account from 4 to 7, this
    // holds 4 and undoing the block writes 4 back.
    std::uint64_t prev_nonce = 0;

    auto debug_fields() const {
        return std::tuple{field("pubkey_hash", pubkey_hash), field("prev_nonce", prev_nonce)};
    }
    bool operator==(const NonceUndo&) const = default;
};

// What connecting a block changed, so that disconnecting it can put everything back.
struct BlockUndo {
    static constexpr std::string_view debug_name = "BlockUndo";

    // StorageBatch::put_block_undo receives no separate hash, so this field decides which block
    // the record is found under.
    Hash256 block_hash;
    std::uint32_t height = 0;
    // Covers spent outputs alone. Those the block created are not listed, so disconnecting needs
    // the stored block as well as this record to know what to remove.
    std::vector<UtxoUndo> spent_utxos;
    std::vector<NonceUndo> nonce_updates;

    auto debug_fields() const {
        return std::tuple{field("block_hash", block_hash), field("height", height),
                          field("spent_utxos", spent_utxos), field("nonce_updates", nonce_updates)};
    }
    bool operator==(const BlockUndo&) const = default;
};

namespace records {

using primitives::record::Reader;
using primitives::record::RecordDecodeError;
using primitives::record::Writer;

// Each encoder must write its fields in the order and widths its decoder below reads. Changing one
// side alone, or both without converting an existing database, leaves stored records unreadable or
// misread.
void encode_utxo_entry(Writer& out, const UtxoEntry& entry);
void encode_tx_location(Writer& out, const TxLocation& location);
void encode_block_undo(Writer& out, const BlockUndo& undo);

// These fail with the bare RecordDecodeError; UtxoEntry::decode is the form that reports a
// UtxoDecodeError and takes raw bytes instead of a Reader.
std::expected<UtxoEntry, RecordDecodeError> decode_utxo_entry(Reader& in);
std::expected<TxLocation, RecordDecodeError> decode_tx_location(Reader& in);
std::expected<BlockUndo, RecordDecodeError> decode_block_undo(Reader& in);

}  // namespace records

}  // namespace talyx::node
