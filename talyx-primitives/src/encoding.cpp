/*
 * Writes transactions and blocks as records and reads them back. Composite encoders call the
 * encoders of their fields in a set order, and the matching decoder reads the fields in that same
 * order, since the record holds no field names; a change on one side needs the same change on the
 * other. The Writer appends to a vector and the Reader moves through a span, so nested calls share
 * one position. Overloads that return a vector or take a span wrap the ones working on a Writer or
 * Reader.
 */
#include <algorithm>
#include <string>

#include <talyx/primitives/encoding.hpp>

namespace talyx::primitives::encoding {

namespace {

// Decodes one value from the front of bytes; whatever follows it is left unread and is not an
// error.
template <typename T>
Decoded<T> decode_prefix(std::span<const std::uint8_t> bytes, Decoded<T> (*decode)(Reader&)) {
    Reader in(bytes);
    return decode(in);
}

// The record form differs from the canonical one only by a few length bytes per field.
std::size_t record_size_hint(const Transaction& tx) {
    // Two inputs add 16 * 4 = 64 bytes of room. The result feeds a reserve, so a low figure costs
    // a reallocation and does not change the record.
    return tx.canonical_size() + 16 * (tx.inputs.size() + 2);
}

// A header's fields with their length bytes, and the transaction count.
constexpr std::size_t kBlockHeadSizeHint = 128;

}  // namespace

void encode_hash256(Writer& out, const Hash256& hash) {
    // The length goes in too, so a hash takes 33 bytes: 0x20, then its 32 bytes.
    out.byte_string(hash.bytes);
}

void encode_tx_type(Writer& out, TxType type) {
    // The enumerator's number is what gets stored, so renumbering TxType changes the meaning of
    // existing records.
    out.variant_index(static_cast<std::uint32_t>(type));
}

void encode_tx_input(Writer& out, const TxInput& input) {
    encode_hash256(out, input.prev_tx_hash);
    out.varint(input.prev_output_index);
    out.byte_string(input.signature.bytes);
    out.byte_string(input.pubkey.bytes);
}

void encode_tx_output(Writer& out, const TxOutput& output) {
    // The amount's size varies with its value: 250 units take one byte, 251 take three.
    out.varint(output.value.units());
    encode_hash256(out, output.pubkey_hash);
}

void encode_tx_outputs(Writer& out, std::span<const TxOutput> outputs) {
    out.count(outputs.size());
    for (const auto& output : outputs) {
        encode_tx_output(out, output);
    }
}

void encode_confidential_output(Writer& out, const ConfidentialTxOutput& output) {
    // The commitment and the key hash have no length byte, unlike the Hash256 in a plain output;
    // only the proof between them varies in length.
    out.fixed(output.commitment);
    out.byte_string(output.range_proof_bytes);
    out.fixed(output.pubkey_hash);
}

void encode_confidential_outputs(Writer& out, std::span<const ConfidentialTxOutput> outputs) {
    out.count(outputs.size());
    for (const auto& output : outputs) {
        encode_confidential_output(out, output);
    }
}

// Although a fixed array, the memo is written as a byte string: its length byte 0x50 is always
// present.
void encode_memo(Writer& out, const std::optional<Memo>& memo) {
    out.option_tag(memo.has_value());
    if (memo) {
        out.byte_string(*memo);
    }
}

void encode_option_bytes32(Writer& out, const std::optional<Bytes32>& bytes) {
    out.option_tag(bytes.has_value());
    if (bytes) {
        out.fixed(*bytes);
    }
}

// The fields are written whatever the type: a plain transfer still carries the memo tag, the
// confidential output count and the balance tag, because decode_transaction reads them
// unconditionally.
void encode_transaction(Writer& out, const Transaction& tx) {
    out.varint(tx.version);
    encode_tx_type(out, tx.tx_type);
    out.count(tx.inputs.size());
    for (const auto& input : tx.inputs) {
        encode_tx_input(out, input);
    }
    encode_tx_outputs(out, tx.outputs);
    out.varint(tx.nonce);
    out.varint(tx.locktime);
    encode_memo(out, tx.memo);
    encode_confidential_outputs(out, tx.confidential_outputs);
    encode_option_bytes32(out, tx.balance_commitment);
}

void encode_block_header(Writer& out, const BlockHeader& header) {
    out.varint(header.version);
    encode_hash256(out, header.prev_block_hash);
    encode_hash256(out, header.merkle_root);
    out.varint(header.timestamp);
    out.varint(header.difficulty_target);
    out.varint(header.nonce);
}

void encode_block(Writer& out, const Block& block) {
    encode_block_header(out, block.header);
    out.count(block.transactions.size());
    for (const auto& tx : block.transactions) {
        encode_transaction(out, tx);
    }
}

std::vector<std::uint8_t> encode_transaction(const Transaction& tx) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(record_size_hint(tx));
    Writer out(bytes);
    encode_transaction(out, tx);
    return bytes;
}

std::vector<std::uint8_t> encode_block_header(const BlockHeader& header) {
    std::vector<std::uint8_t> bytes;
    Writer out(bytes);
    encode_block_header(out, header);
    return bytes;
}

std::vector<std::uint8_t> encode_block(const Block& block) {
    std::vector<std::uint8_t> bytes;
    // A full block is megabytes: growing the buffer step by step copies it over and over.
    bytes.reserve(block_record_size_hint(block));
    Writer out(bytes);
    encode_block(out, block);
    return bytes;
}

std::size_t block_record_size_hint(const Block& block) {
    // The two hashes take 33 bytes each and the four integers, which the decoder reads as 32-bit,
    // at most 5 each: 86 bytes, leaving 42 for the count.
    std::size_t hint = kBlockHeadSizeHint;
    for (const auto& tx : block.transactions) {
        hint += record_size_hint(tx);
    }
    return hint;
}

Decoded<Hash256> decode_hash256(Reader& in) {
    TALYX_TRY(auto bytes, in.byte_string());
    // Any other length is refused before the copy, which would otherwise write past the array or
    // leave part of it unset.
    if (bytes.size() != Hash256::kLength) {
        return std::unexpected(record::decode_error::OtherString{"expected 32 bytes"});
    }
    Hash256 hash;
    std::ranges::copy(bytes, hash.bytes.begin());
    return hash;
}

Decoded<TxType> decode_tx_type(Reader& in) {
    TALYX_TRY(std::uint32_t index, in.variant_index(kTxTypeCount));
    // variant_index has refused anything from kTxTypeCount up, so the cast relies on the
    // enumerators being numbered from 0 without gaps.
    return static_cast<TxType>(index);
}

Decoded<TxInput> decode_tx_input(Reader& in) {
    TxInput input;
    TALYX_TRY(input.prev_tx_hash, decode_hash256(in));
    TALYX_TRY(input.prev_output_index, in.varint32());
    TALYX_TRY(input.signature.bytes, in.byte_string());
    TALYX_TRY(input.pubkey.bytes, in.byte_string());
    return input;
}

Decoded<TxOutput> decode_tx_output(Reader& in) {
    TALYX_TRY(std::uint64_t value, in.varint64());
    TALYX_TRY(Hash256 pubkey_hash, decode_hash256(in));
    return TxOutput{Amount::unchecked(value), pubkey_hash};
}

Decoded<ConfidentialTxOutput> decode_confidential_output(Reader& in) {
    ConfidentialTxOutput output;
    TALYX_TRY(output.commitment, in.fixed<32>());
    // Written with byte_string but read with byte_list: the layout is the same, and just the error
    // for a short input differs.
    TALYX_TRY(output.range_proof_bytes, in.byte_list());
    TALYX_TRY(output.pubkey_hash, in.fixed<32>());
    return output;
}

Decoded<std::optional<Memo>> decode_memo(Reader& in) {
    TALYX_TRY(bool present, in.option_tag());
    if (!present) {
        // An absent memo is a successful result holding an empty optional, which is distinct from
        // the error case.
        return std::optional<Memo>{};
    }
    TALYX_TRY(auto bytes, in.byte_list());
    Memo memo;
    // The length comes from the input, so it must match the array before the copy below.
    if (bytes.size() != memo.size()) {
        return std::unexpected(record::decode_error::OtherString{"memo must be 80 bytes, got " +
                                                                 std::to_string(bytes.size())});
    }
    std::ranges::copy(bytes, memo.begin());
    return memo;
}

Decoded<std::optional<Bytes32>> decode_option_bytes32(Reader& in) {
    TALYX_TRY(bool present, in.option_tag());
    if (!present) {
        return std::optional<Bytes32>{};
    }
    TALYX_TRY(Bytes32 bytes, in.fixed<32>());
    return bytes;
}

Decoded<Transaction> decode_transaction(Reader& in) {
    Transaction tx;
    // A version or locktime stored behind the 64-bit tag is refused, not truncated, while the
    // nonce may use that tag.
    TALYX_TRY(tx.version, in.varint32());
    TALYX_TRY(tx.tx_type, decode_tx_type(in));
    TALYX_TRY(tx.inputs, in.list<TxInput>(decode_tx_input));
    TALYX_TRY(tx.outputs, in.list<TxOutput>(decode_tx_output));
    TALYX_TRY(tx.nonce, in.varint64());
    TALYX_TRY(tx.locktime, in.varint32());
    TALYX_TRY(tx.memo, decode_memo(in));
    TALYX_TRY(tx.confidential_outputs, in.list<ConfidentialTxOutput>(decode_confidential_output));
    TALYX_TRY(tx.balance_commitment, decode_option_bytes32(in));
    return tx;
}

Decoded<BlockHeader> decode_block_header(Reader& in) {
    BlockHeader header;
    TALYX_TRY(header.version, in.varint32());
    TALYX_TRY(header.prev_block_hash, decode_hash256(in));
    TALYX_TRY(header.merkle_root, decode_hash256(in));
    TALYX_TRY(header.timestamp, in.varint32());
    TALYX_TRY(header.difficulty_target, in.varint32());
    TALYX_TRY(header.nonce, in.varint32());
    return header;
}

Decoded<Block> decode_block(Reader& in) {
    Block block;
    TALYX_TRY(block.header, decode_block_header(in));
    // decode_transaction has overloads for a Reader and for a span; the cast names the Reader one
    // for list to call.
    TALYX_TRY(
        block.transactions,
        in.list<Transaction>(static_cast<Decoded<Transaction> (*)(Reader&)>(decode_transaction)));
    return block;
}

Decoded<Transaction> decode_transaction(std::span<const std::uint8_t> bytes) {
    // No cast is needed here: the parameter type of decode_prefix selects the Reader overload.
    return decode_prefix<Transaction>(bytes, decode_transaction);
}

Decoded<BlockHeader> decode_block_header(std::span<const std::uint8_t> bytes) {
    return decode_prefix<BlockHeader>(bytes, decode_block_header);
}

Decoded<Block> decode_block(std::span<const std::uint8_t> bytes) {
    return decode_prefix<Block>(bytes, decode_block);
}

}  // namespace talyx::primitives::encoding
