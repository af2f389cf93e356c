#pragma once

// The record encoding of the ledger's records: how transactions, headers and blocks are stored,
// sent to peers and submitted by clients. Fields go in declaration order; a field declared as a
// Hash256 is a 32-byte string (a 0x20 length byte first), a fixed array is its bytes alone.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/record/reader.hpp>
#include <talyx/primitives/record/writer.hpp>
#include <talyx/primitives/transaction.hpp>

namespace talyx::primitives::encoding {

using record::Reader;
using record::RecordDecodeError;
using record::Writer;

template <typename T>
using Decoded = std::expected<T, RecordDecodeError>;

void encode_hash256(Writer& out, const Hash256& hash);
void encode_tx_type(Writer& out, TxType type);
void encode_tx_input(Writer& out, const TxInput& input);
void encode_tx_output(Writer& out, const TxOutput& output);
void encode_tx_outputs(Writer& out, std::span<const TxOutput> outputs);
void encode_confidential_output(Writer& out, const ConfidentialTxOutput& output);
void encode_confidential_outputs(Writer& out, std::span<const ConfidentialTxOutput> outputs);
void encode_memo(Writer& out, const std::optional<Memo>& memo);
void encode_option_bytes32(Writer& out, const std::optional<Bytes32>& bytes);
void encode_transaction(Writer& out, const Transaction& tx);
void encode_block_header(Writer& out, const BlockHeader& header);
void encode_block(Writer& out, const Block& block);

std::vector<std::uint8_t> encode_transaction(const Transaction& tx);
std::vector<std::uint8_t> encode_block_header(const BlockHeader& header);
std::vector<std::uint8_t> encode_block(const Block& block);
// About the size of the block's record, for reserving a buffer; not a bound.
std::size_t block_record_size_hint(const Block& block);

// Each decoder consumes exactly its value and leaves what follows unread.
Decoded<Hash256> decode_hash256(Reader& in);
Decoded<TxType> decode_tx_type(Reader& in);
Decoded<TxInput> decode_tx_input(Reader& in);
Decoded<TxOutput> decode_tx_output(Reader& in);
Decoded<ConfidentialTxOutput> decode_confidential_output(Reader& in);
Decoded<std::optional<Memo>> decode_memo(Reader& in);
Decoded<std::optional<Bytes32>> decode_option_bytes32(Reader& in);
Decoded<Transaction> decode_transaction(Reader& in);
Decoded<BlockHeader> decode_block_header(Reader& in);
Decoded<Block> decode_block(Reader& in);

// Decodes one value from the start of bytes; bytes after it are ignored.
Decoded<Transaction> decode_transaction(std::span<const std::uint8_t> bytes);
Decoded<BlockHeader> decode_block_header(std::span<const std::uint8_t> bytes);
Decoded<Block> decode_block(std::span<const std::uint8_t> bytes);

}  // namespace talyx::primitives::encoding
