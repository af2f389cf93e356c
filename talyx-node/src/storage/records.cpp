/*
 * Defines the byte layouts of unspent outputs, transaction locations and block undo records. The
 * fields carry no tags, so each decoder must read them in exactly the order and with the types its
 * encoder wrote, and a change to one side needs the same change to the other. Stored records
 * follow these layouts too, so a changed order would make existing ones unreadable.
 */
#include <talyx/node/storage_records.hpp>
#include <talyx/primitives/encoding.hpp>

namespace talyx::node {

namespace records {

namespace encoding = primitives::encoding;

void encode_utxo_entry(Writer& out, const UtxoEntry& entry) {
    out.varint(entry.value);
    encoding::encode_hash256(out, entry.pubkey_hash);
    out.varint(entry.height);
    out.boolean(entry.is_coinbase);
    encoding::encode_option_bytes32(out, entry.confidential_commitment);
}

void encode_tx_location(Writer& out, const TxLocation& location) {
    encoding::encode_hash256(out, location.block_hash);
    out.varint(location.tx_position);
    out.varint(location.block_height);
}

void encode_block_undo(Writer& out, const BlockUndo& undo) {
    encoding::encode_hash256(out, undo.block_hash);
    out.varint(undo.height);
    // The count goes before the entries because nothing else marks where this list ends and the
    // nonce list begins.
    out.count(undo.spent_utxos.size());
    for (const auto& spent : undo.spent_utxos) {
        encoding::encode_hash256(out, spent.txid);
        out.varint(spent.output_index);
        out.varint(spent.value);
        encoding::encode_hash256(out, spent.pubkey_hash);
        out.varint(spent.height);
        out.boolean(spent.is_coinbase);
    }
    out.count(undo.nonce_updates.size());
    for (const auto& update : undo.nonce_updates) {
        encoding::encode_hash256(out, update.pubkey_hash);
        out.varint(update.prev_nonce);
    }
}

std::expected<UtxoEntry, RecordDecodeError> decode_utxo_entry(Reader& in) {
    UtxoEntry entry;
    // Each step returns at the first failure, so a partly filled entry never reaches the caller.
    TALYX_TRY(entry.value, in.varint64());
    TALYX_TRY(entry.pubkey_hash, encoding::decode_hash256(in));
    // Heights, positions and output indexes are read as 32-bit numbers, amounts and nonces as
    // 64-bit ones.
    TALYX_TRY(entry.height, in.varint32());
    TALYX_TRY(entry.is_coinbase, in.boolean());
    TALYX_TRY(entry.confidential_commitment, encoding::decode_option_bytes32(in));
    return entry;
}

std::expected<TxLocation, RecordDecodeError> decode_tx_location(Reader& in) {
    TxLocation location;
    TALYX_TRY(location.block_hash, encoding::decode_hash256(in));
    TALYX_TRY(location.tx_position, in.varint32());
    TALYX_TRY(location.block_height, in.varint32());
    return location;
}

namespace {

// Reads one entry as the first loop of encode_block_undo writes it.
std::expected<UtxoUndo, RecordDecodeError> decode_utxo_undo(Reader& in) {
    UtxoUndo spent;
    TALYX_TRY(spent.txid, encoding::decode_hash256(in));
    TALYX_TRY(spent.output_index, in.varint32());
    TALYX_TRY(spent.value, in.varint64());
    TALYX_TRY(spent.pubkey_hash, encoding::decode_hash256(in));
    TALYX_TRY(spent.height, in.varint32());
    TALYX_TRY(spent.is_coinbase, in.boolean());
    return spent;
}

std::expected<NonceUndo, RecordDecodeError> decode_nonce_undo(Reader& in) {
    NonceUndo update;
    TALYX_TRY(update.pubkey_hash, encoding::decode_hash256(in));
    TALYX_TRY(update.prev_nonce, in.varint64());
    return update;
}

}  // namespace

std::expected<BlockUndo, RecordDecodeError> decode_block_undo(Reader& in) {
    BlockUndo undo;
    TALYX_TRY(undo.block_hash, encoding::decode_hash256(in));
    TALYX_TRY(undo.height, in.varint32());
    // The list reader stands against the encoder's count and loop, and calls the entry decoder for
    // each element. Spent outputs come before nonces, as written.
    TALYX_TRY(undo.spent_utxos, in.list<UtxoUndo>(decode_utxo_undo));
    TALYX_TRY(undo.nonce_updates, in.list<NonceUndo>(decode_nonce_undo));
    return undo;
}

}  // namespace records

std::vector<std::uint8_t> UtxoEntry::encode() const {
    std::vector<std::uint8_t> bytes;
    // The writer appends to `bytes`, so the vector holds the finished record once the encoder
    // returns.
    records::Writer out(bytes);
    records::encode_utxo_entry(out, *this);
    return bytes;
}

std::expected<UtxoEntry, UtxoDecodeError> UtxoEntry::decode(std::span<const std::uint8_t> bytes) {
    records::Reader in(bytes);
    TALYX_TRY(UtxoEntry entry, records::decode_utxo_entry(in));
    return entry;
}

}  // namespace talyx::node
