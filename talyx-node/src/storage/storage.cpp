/*
 * Keeps the chain in one RocksDB column family and maps each kind of record to a key and a byte
 * layout. A block's writes are gathered in a StorageBatch, whose operations sit in one byte buffer
 * until commit sorts them and hands them to the engine as a single atomic write; the buffer then
 * becomes the spare for the next batch. Reads build a key, fetch a pinned value and decode it, and
 * single headers also pass through a cache. The layouts written by the batch methods and those
 * read by the getters must change together.
 */
#include <algorithm>
#include <mutex>

#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/options.h>
#include <rocksdb/slice_transform.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include <talyx/node/storage.hpp>
#include <talyx/primitives/account.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/runtime/database/database.hpp>
#include <talyx/runtime/debug.hpp>

#include "storage/batch_operations.hpp"
#include "storage/header_cache.hpp"
#include "storage/keys.hpp"

namespace talyx::node {

namespace encoding = primitives::encoding;

namespace {

constexpr const char* kPartition = "main";
// The chain's buffer before a flush. Syncing full blocks is a tenth slower than with 64 MB and a
// third slower with 8 MB; the engine reserves 1.1 times it on the disk for the log, most of a
// fresh node's footprint.
constexpr std::size_t kWriteBufferBytes = 16u << 20;
// The engine's default family, which holds nothing.
constexpr std::size_t kUnusedWriteBufferBytes = 1u << 20;
// Room in a block's batch for each transaction's keys and chain-state entries beside its record.
constexpr std::size_t kBatchBytesPerTransaction = 1024;

// A view, not a copy: the bytes must outlive the slice.
rocksdb::Slice slice(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> bytes_of(const rocksdb::Slice& value) {
    return {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()};
}

StorageError database_error(const rocksdb::Status& status) {
    return storage_error::Database{status.ToString()};
}

StorageError not_found(std::string_view what, const Hash256& hash) {
    return storage_error::NotFound{std::string(what) + " " + runtime::debug::to_string(hash)};
}

template <typename Encode, typename T>
std::vector<std::uint8_t> encode_record(const T& value, Encode encode) {
    std::vector<std::uint8_t> bytes;
    primitives::record::Writer out(bytes);
    encode(out, value);
    return bytes;
}

// Turns a decoder's failure into a Deserialization error that keeps its message, so a getter's
// caller can tell unreadable bytes from a missing record.
template <typename T, typename Decode>
StorageResult<T> decode_record(std::span<const std::uint8_t> bytes, Decode decode) {
    primitives::record::Reader in(bytes);
    auto value = decode(in);
    if (!value) {
        return std::unexpected(storage_error::Deserialization{value.error().message()});
    }
    return std::move(*value);
}

// Takes at most 8 bytes, since a longer span would shift past the width of the result; the callers
// pass 4 or 8. The bytes 2c 01 00 00 give 0x2c + (1 << 8) = 300.
std::uint64_t read_little_endian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return value;
}

template <std::size_t N>
std::array<std::uint8_t, N> little_endian(std::uint64_t value) {
    std::array<std::uint8_t, N> bytes;
    for (std::size_t i = 0; i < N; ++i) {
        // Shifting a 64-bit value by 64 or more is undefined, so bytes past the eighth are set to
        // zero instead.
        bytes[i] = static_cast<std::uint8_t>(i < 8 ? value >> (8 * i) : 0);
    }
    return bytes;
}

Hash256 hash_of(std::span<const std::uint8_t> bytes) {
    Hash256 hash;
    // The copy has no bounds check: callers must pass no more bytes than a hash holds, and they
    // check the length of the value or key first.
    std::ranges::copy(bytes, hash.bytes.begin());
    return hash;
}

// The address-index keys of one transaction: the owners of its plain outputs and, unless it is
// a coinbase, the signers of its inputs.
template <typename Visit>
void for_each_address_key(const Transaction& tx, const Hash256& txid, Visit visit) {
    // Indexing and unindexing both go through here, so a disconnect removes the very keys a
    // connect added. An owner who appears twice in the transaction yields the same key twice, and
    // the second write or removal changes nothing more.
    for (const auto& output : tx.outputs) {
        visit(keys::address_index(output.pubkey_hash, txid));
    }
    if (tx.tx_type != primitives::TxType::coinbase) {
        for (const auto& input : tx.inputs) {
            visit(keys::address_index(primitives::account_id(input.pubkey), txid));
        }
    }
}

}  // namespace

struct Storage::Database {
    // A committed batch's buffer is kept for the next one up to this size: a full block's batch
    // is megabytes, and growing a fresh one costs more than the block's other writing.
    static constexpr std::size_t kMaxSpareBytes = 64u << 20;
    // Room for a retarget window many times over, and for a batch of headers served to a peer.
    static constexpr std::size_t kCachedHeaders = 4096;

    explicit Database(runtime::database::Database opened) : store(std::move(opened)) {}

    runtime::database::Database store;  // families: default, then "main"
    // Guards `spare` only; the header cache has a lock of its own.
    std::mutex spare_mutex;
    // Null until a commit leaves its buffer here, and again once batch() has taken it.
    std::unique_ptr<StorageBatch::Operations> spare;
    HeaderCache headers{kCachedHeaders};

    // The engine, open while the result lives.
    StorageResult<runtime::database::Database::Access> access() const {
        auto access = store.access();
        if (!access) {
            return std::unexpected(database_error(access.error()));
        }
        return std::move(*access);
    }

    static StorageResult<std::optional<rocksdb::PinnableSlice>> get(
        const runtime::database::Database::Access& access, const keys::Key& key) {
        // Engaged before the read so that the engine has a slice to fill. A missing key empties it
        // again, which makes absence a result and not an error.
        std::optional<rocksdb::PinnableSlice> value(std::in_place);
        rocksdb::Status status =
            access.engine().Get(rocksdb::ReadOptions(), access.family(1), slice(key), &*value);
        if (status.IsNotFound()) {
            value.reset();
        } else if (!status.ok()) {
            return std::unexpected(database_error(status));
        }
        return value;
    }

    // The stored value of the key, or none; pinned in the store's cache rather than copied. The
    // engine is only reopened by a write, which the node's lock keeps from running meanwhile.
    StorageResult<std::optional<rocksdb::PinnableSlice>> get(const keys::Key& key) const {
        TALYX_TRY(auto access, this->access());
        return get(access, key);
    }

    StorageResult<bool> exists(const keys::Key& key) const {
        TALYX_TRY(auto access, this->access());
        std::string ignored;
        // A false here is certain and spares the lookup; a true may be mistaken, so the key is
        // then read for real.
        if (!access.engine().KeyMayExist(rocksdb::ReadOptions(), access.family(1), slice(key),
                                         &ignored)) {
            return false;
        }
        TALYX_TRY(auto value, get(access, key));
        return value.has_value();
    }

    StorageResult<void> put(const keys::Key& key, std::span<const std::uint8_t> value) {
        rocksdb::WriteBatch batch;
        {
            // Only building the batch needs the family's handle. The access ends with this block,
            // before the write, which may reopen the engine.
            TALYX_TRY(auto access, this->access());
            if (auto status = batch.Put(access.family(1), slice(key), slice(value)); !status.ok()) {
                return std::unexpected(database_error(status));
            }
        }
        if (auto status = store.write(batch); !status.ok()) {
            return std::unexpected(database_error(status));
        }
        return {};
    }

    // Visits every key and value that starts with prefix, in ascending key order.
    // Starts at `from` when it is given, a key of the same prefix.
    template <typename Visit>
    StorageResult<void> scan(const keys::Key& prefix, Visit visit,
                             const keys::Key& from = {}) const {
        TALYX_TRY(auto access, this->access());
        // Declared after the access and so destroyed before it: an iterator must be gone before
        // its engine closes.
        std::unique_ptr<rocksdb::Iterator> it(
            access.engine().NewIterator(rocksdb::ReadOptions(), access.family(1)));
        for (it->Seek(slice(from.empty() ? prefix : from));
             it->Valid() && it->key().starts_with(slice(prefix)); it->Next()) {
            // The spans point at the iterator's current entry and hold only until it moves, so a
            // visitor copies what it keeps. An error from the visitor ends the scan and is
            // returned.
            TALYX_TRY_VOID(visit(bytes_of(it->key()), bytes_of(it->value())));
        }
        // The iterator also turns invalid when a read fails, so leaving the loop does not by
        // itself prove that the whole range was seen.
        if (!it->status().ok()) {
            return std::unexpected(database_error(it->status()));
        }
        return {};
    }
};

// The ids come in block order, which the batch methods rely on when they pair txids[position] with
// block.transactions[position].
std::vector<Hash256> transaction_ids(const Block& block) {
    std::vector<Hash256> txids;
    txids.reserve(block.transactions.size());
    for (const auto& tx : block.transactions) {
        txids.push_back(tx.txid());
    }
    return txids;
}

// StorageBatch

StorageBatch::StorageBatch(std::unique_ptr<Operations> operations)
    : operations_(std::move(operations)) {}
// Defaulted here, where Operations is a complete type, as the unique_ptr needs in order to destroy
// it.
StorageBatch::StorageBatch(StorageBatch&&) noexcept = default;
StorageBatch& StorageBatch::operator=(StorageBatch&&) noexcept = default;
StorageBatch::~StorageBatch() = default;

// Stores the block and its header, but neither its transactions by id nor any unspent outputs,
// nonces or tip. The block can then be read by hash without having been connected.
void StorageBatch::put_block(const Block& block) {
    Hash256 hash = block.hash();
    auto block_record = encoding::encode_block(block);
    auto header_record = encoding::encode_block_header(block.header);
    operations_->put(keys::by_hash(keys::kBlock, hash), block_record);
    operations_->put(keys::by_hash(keys::kHeader, hash), header_record);
}

void StorageBatch::put_block_with_transactions(const Block& block, std::span<const Hash256> txids) {
    // The block's record is its header's, the transaction count and the transactions' records:
    // each transaction is stored as its slice of it. It is written once, into the batch.
    std::vector<std::uint8_t>& bytes = operations_->bytes;
    bytes.reserve(bytes.size() + encoding::block_record_size_hint(block) +
                  kBatchBytesPerTransaction * block.transactions.size());
    // The buffer may already hold earlier operations, as in a switch of branch, so the record
    // starts at its present end. Positions are kept as offsets because the buffer may move when it
    // grows.
    const std::size_t record_at = bytes.size();
    primitives::record::Writer out(bytes);
    encoding::encode_block_header(out, block.header);
    const std::size_t header_size = bytes.size() - record_at;
    out.count(block.transactions.size());
    std::vector<std::size_t> starts;
    starts.reserve(block.transactions.size() + 1);
    for (const auto& tx : block.transactions) {
        starts.push_back(bytes.size());
        encoding::encode_transaction(out, tx);
    }
    // A last mark at the end gives the final transaction its length too. With a record at 1000, a
    // 100-byte header, a 1-byte count and transactions of 200 and 300 bytes, the marks are 1101,
    // 1301 and 1601: the block is 601 bytes from 1000, the second transaction 300 bytes from 1301.
    starts.push_back(bytes.size());

    using Span = Operations::Span;
    Hash256 hash = block.hash();
    // This put must come first: its length is taken from the buffer's end, and each put appends
    // its key there, after which bytes.size() no longer marks the end of the record.
    operations_->put(keys::by_hash(keys::kBlock, hash), Span{record_at, bytes.size() - record_at});
    operations_->put(keys::by_hash(keys::kHeader, hash), Span{record_at, header_size});
    // Needs one id for each transaction, in block order; a shorter span would be read past its
    // end.
    for (std::size_t position = 0; position < block.transactions.size(); ++position) {
        operations_->put(keys::by_hash(keys::kTransaction, txids[position]),
                         Span{starts[position], starts[position + 1] - starts[position]});
    }
}

void StorageBatch::put_utxo(const Hash256& txid, std::uint32_t index, const UtxoEntry& entry) {
    operations_->put(keys::utxo(txid, index), entry.encode());
}

// The last operation on a key wins within a batch, so an output created and then spent in the same
// block ends up deleted.
void StorageBatch::delete_utxo(const Hash256& txid, std::uint32_t index) {
    operations_->remove(keys::utxo(txid, index));
}

void StorageBatch::put_nonce(const Hash256& pubkey_hash, std::uint64_t nonce) {
    // Eight bytes, the length get_nonce insists on.
    operations_->put(keys::by_hash(keys::kNonce, pubkey_hash), little_endian<8>(nonce));
}

void StorageBatch::put_chain_work(const Hash256& block_hash, ChainWork work) {
    // The low half goes first, so the 16 bytes are little-endian as a whole: work of 2^64 + 5 is
    // stored as 05, seven zeros, 01 and seven zeros.
    auto low = little_endian<8>(static_cast<std::uint64_t>(work));
    auto high = little_endian<8>(static_cast<std::uint64_t>(work >> 64));
    std::array<std::uint8_t, 16> bytes;
    std::ranges::copy(low, bytes.begin());
    std::ranges::copy(high, bytes.begin() + 8);
    operations_->put(keys::by_hash(keys::kChainWork, block_hash), bytes);
}

void StorageBatch::put_block_undo(const BlockUndo& undo) {
    // Keyed by the block's hash, under which disconnect_block looks it up.
    operations_->put(keys::by_hash(keys::kUndo, undo.block_hash),
                     encode_record(undo, records::encode_block_undo));
}

// The tip's height and hash are two separate keys; only putting both into the same batch keeps
// them in step.
void StorageBatch::set_best_height(std::uint32_t height) {
    operations_->put(keys::meta(keys::kBestHeight), little_endian<4>(height));
}

void StorageBatch::set_best_block_hash(const Hash256& hash) {
    operations_->put(keys::meta(keys::kBestBlockHash), hash.bytes);
}

void StorageBatch::set_genesis_hash(const Hash256& hash) {
    operations_->put(keys::meta(keys::kGenesisHash), hash.bytes);
}

void StorageBatch::put_height_index(std::uint32_t height, const Hash256& block_hash) {
    operations_->put(keys::height_index(height), block_hash.bytes);
}

void StorageBatch::remove_height_index(std::uint32_t height) {
    operations_->remove(keys::height_index(height));
}

std::size_t StorageBatch::size_bytes() const {
    // Counts the keys and values gathered so far, without the entries that describe them.
    return operations_->bytes.size();
}

void StorageBatch::index_block_transactions(const Block& block, std::uint32_t height,
                                            std::span<const Hash256> txids) {
    Hash256 block_hash = block.hash();
    // An address-index key already holds both the owner and the txid, so the value is left empty.
    static constexpr std::array<std::uint8_t, 0> kEmpty{};
    for (std::size_t position = 0; position < block.transactions.size(); ++position) {
        const Transaction& tx = block.transactions[position];
        const Hash256& txid = txids[position];
        TxLocation location{block_hash, static_cast<std::uint32_t>(position), height};
        operations_->put(keys::by_hash(keys::kTxLocation, txid),
                         encode_record(location, records::encode_tx_location));
        for_each_address_key(tx, txid,
                             [&](const keys::Key& key) { operations_->put(key, kEmpty); });
    }
}

// The mirror of index_block_transactions: the same block and ids give the same keys, so the
// entries written for the block are the ones removed.
void StorageBatch::remove_block_transactions_index(const Block& block,
                                                   std::span<const Hash256> txids) {
    for (std::size_t position = 0; position < block.transactions.size(); ++position) {
        const Transaction& tx = block.transactions[position];
        const Hash256& txid = txids[position];
        operations_->remove(keys::by_hash(keys::kTxLocation, txid));
        for_each_address_key(tx, txid, [&](const keys::Key& key) { operations_->remove(key); });
    }
}

// Storage

Storage::Storage(std::unique_ptr<Database> database) : database_(std::move(database)) {}
// Defaulted after the definition of Database, which the unique_ptr needs in order to destroy it.
Storage::Storage(Storage&&) noexcept = default;
Storage& Storage::operator=(Storage&&) noexcept = default;
Storage::~Storage() = default;

StorageResult<Storage> Storage::open(const std::filesystem::path& directory) {
    // Most existence tests ask for keys that are absent: a bloom filter answers them without
    // reading the tables.
    rocksdb::BlockBasedTableOptions table;
    // Ten filter bits per key; more would mean fewer needless table reads at the price of a larger
    // filter.
    table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
    rocksdb::ColumnFamilyOptions partition_options =
        runtime::database::family_options(kWriteBufferBytes, table);
    // And one over the memtable's keys (2% of its size) answers them without searching it.
    partition_options.memtable_whole_key_filtering = true;
    partition_options.memtable_prefix_bloom_size_ratio = 0.02;
    // Batches come in key order: the memtable looks for each key's place from the last key of its
    // table (the prefix byte) rather than from the top.
    partition_options.memtable_insert_with_hint_prefix_extractor.reset(
        rocksdb::NewFixedPrefixTransform(1));

    // The order matters: reads and writes ask for family(1), the second entry. RocksDB requires
    // the default family to be opened as well.
    const std::array<rocksdb::ColumnFamilyDescriptor, 2> families{{
        {rocksdb::kDefaultColumnFamilyName,
         runtime::database::family_options(kUnusedWriteBufferBytes)},
        {kPartition, partition_options},
    }};
    auto opened = runtime::database::Database::open(directory, families);
    if (!opened) {
        return std::unexpected(database_error(opened.error()));
    }
    return Storage(std::make_unique<Database>(std::move(*opened)));
}

StorageBatch Storage::batch() const {
    std::unique_ptr<StorageBatch::Operations> operations;
    {
        // Moving the spare out leaves null behind, so two batches alive at once never share a
        // buffer; the second gets a new one.
        std::lock_guard held(database_->spare_mutex);
        operations = std::move(database_->spare);
    }
    if (!operations) {
        operations = std::make_unique<StorageBatch::Operations>();
    }
    return StorageBatch(std::move(operations));
}

// Takes the batch by value: it is used up whether or not the write succeeds, and a caller that
// wants to retry must gather its operations again.
StorageResult<void> Storage::commit(StorageBatch batch) {
    StorageBatch::Operations& operations = *batch.operations_;
    {
        // Filling needs the family's handle, so it runs inside the access, which this block ends
        // before the write.
        TALYX_TRY(auto access, database_->access());
        operations.fill_batch(access.family(1));
    }
    // Appended to the journal without a synchronous flush.
    rocksdb::Status status = database_->store.write(operations.batch);
    if (!status.ok()) {
        return std::unexpected(database_error(status));
    }
    // Measures the memory held, not the bytes used, so one oversized batch is freed instead of
    // being kept for good. After a failed write the buffer is dropped along with the batch.
    if (operations.capacity() <= Database::kMaxSpareBytes) {
        // The operations were emptied by fill_batch, but the engine's batch still holds the writes
        // just made; without this they would go out again with the next commit.
        operations.batch.Clear();
        std::lock_guard held(database_->spare_mutex);
        database_->spare = std::move(batch.operations_);
    }
    return {};
}

StorageResult<bool> Storage::has_block(const Hash256& hash) const {
    // A block's header is stored beside it, and reading it is cheap: the test copies the value
    // it finds, megabytes for a full block.
    TALYX_TRY(bool header, database_->exists(keys::by_hash(keys::kHeader, hash)));
    if (header) {
        return true;
    }
    // Covers a block that has no header record of its own; get_header falls back in the same way.
    return database_->exists(keys::by_hash(keys::kBlock, hash));
}

StorageResult<Block> Storage::get_block(const Hash256& hash) const {
    TALYX_TRY(auto value, database_->get(keys::by_hash(keys::kBlock, hash)));
    // Absence is an error here, while get_utxo and the other state getters return an empty
    // optional. The fork search depends on telling NotFound from other failures to end a walk.
    if (!value) {
        return std::unexpected(not_found("block", hash));
    }
    return decode_record<Block>(bytes_of(*value),
                                [](auto& in) { return encoding::decode_block(in); });
}

StorageResult<BlockHeader> Storage::get_header(const Hash256& hash) const {
    if (auto cached = database_->headers.find(hash)) {
        return *cached;
    }
    TALYX_TRY(auto value, database_->get(keys::by_hash(keys::kHeader, hash)));
    BlockHeader header;
    if (value) {
        TALYX_TRY(header, decode_record<BlockHeader>(bytes_of(*value), [](auto& in) {
                      return encoding::decode_block_header(in);
                  }));
    } else {
        // Without a header record the whole block is decoded for its header. If the block is
        // missing too, its NotFound goes back to the caller and nothing is cached.
        TALYX_TRY(Block block, get_block(hash));
        header = block.header;
    }
    database_->headers.insert(hash, header);
    return header;
}

// Walks back from `last` through parent hashes, taking runs from the cache and reading single
// headers at the gaps, then turns the list to oldest first. Fewer than `count` come back when the
// walk reaches the start of the chain; a header that cannot be read fails the whole call.
StorageResult<std::vector<BlockHeader>> Storage::get_headers_ending_at(const Hash256& last,
                                                                       std::size_t count) const {
    std::vector<BlockHeader> headers;
    headers.reserve(count);
    Hash256 next = last;
    while (headers.size() < count && next != Hash256{}) {
        // `count` limits the whole vector, not this run, as find_ancestors compares it with
        // out.size(). With a count of 3 from block 9, and 9 and 7 cached, this takes 9 and returns
        // the hash of 8, the read below fetches 8, and the next round takes 7.
        next = database_->headers.find_ancestors(next, count, headers);
        if (headers.size() == count || next == Hash256{}) {
            break;
        }
        TALYX_TRY(BlockHeader header, get_header(next));
        next = header.prev_block_hash;
        headers.push_back(header);
    }
    std::ranges::reverse(headers);
    return headers;
}

StorageResult<Transaction> Storage::get_transaction(const Hash256& txid) const {
    TALYX_TRY(auto value, database_->get(keys::by_hash(keys::kTransaction, txid)));
    if (!value) {
        return std::unexpected(not_found("transaction", txid));
    }
    return decode_record<Transaction>(bytes_of(*value),
                                      [](auto& in) { return encoding::decode_transaction(in); });
}

StorageResult<std::optional<UtxoEntry>> Storage::get_utxo(const Hash256& txid,
                                                          std::uint32_t index) const {
    TALYX_TRY(auto value, database_->get(keys::utxo(txid, index)));
    if (!value) {
        return std::optional<UtxoEntry>{};
    }
    auto entry = UtxoEntry::decode(bytes_of(*value));
    if (!entry) {
        return std::unexpected(storage_error::Deserialization{entry.error().message()});
    }
    return std::optional<UtxoEntry>(*entry);
}

namespace {

// A fixed-width value must have exactly its length.
StorageResult<std::optional<std::span<const std::uint8_t>>> checked_length(
    const std::optional<rocksdb::PinnableSlice>& value, std::size_t length, std::string_view what) {
    // The returned span points into `value`, so the caller keeps the slice alive while it reads. A
    // missing value passes through as none, not as an error.
    if (!value) {
        return std::optional<std::span<const std::uint8_t>>{};
    }
    if (value->size() != length) {
        return std::unexpected(
            storage_error::Corruption{std::string(what) + std::to_string(value->size())});
    }
    return std::optional<std::span<const std::uint8_t>>(bytes_of(*value));
}

}  // namespace

StorageResult<std::optional<std::uint64_t>> Storage::get_nonce(const Hash256& pubkey_hash) const {
    TALYX_TRY(auto stored, database_->get(keys::by_hash(keys::kNonce, pubkey_hash)));
    TALYX_TRY(auto value, checked_length(stored, 8, "invalid nonce length: "));
    if (!value) {
        return std::optional<std::uint64_t>{};
    }
    return std::optional<std::uint64_t>(read_little_endian(*value));
}

StorageResult<std::optional<ChainWork>> Storage::get_chain_work(const Hash256& block_hash) const {
    TALYX_TRY(auto stored, database_->get(keys::by_hash(keys::kChainWork, block_hash)));
    TALYX_TRY(auto value, checked_length(stored, 16, "bad chain_work len "));
    if (!value) {
        return std::optional<ChainWork>{};
    }
    // Both halves are widened to ChainWork before the shift, since moving a 64-bit value by 64 is
    // undefined.
    ChainWork low = read_little_endian(value->first(8));
    ChainWork high = read_little_endian(value->subspan(8));
    return std::optional<ChainWork>(high << 64 | low);
}

StorageResult<std::optional<BlockUndo>> Storage::get_block_undo(const Hash256& block_hash) const {
    TALYX_TRY(auto value, database_->get(keys::by_hash(keys::kUndo, block_hash)));
    if (!value) {
        return std::optional<BlockUndo>{};
    }
    TALYX_TRY(BlockUndo undo,
              decode_record<BlockUndo>(bytes_of(*value), records::decode_block_undo));
    return std::optional<BlockUndo>(std::move(undo));
}

StorageResult<std::optional<TxLocation>> Storage::get_tx_location(const Hash256& txid) const {
    TALYX_TRY(auto value, database_->get(keys::by_hash(keys::kTxLocation, txid)));
    if (!value) {
        return std::optional<TxLocation>{};
    }
    TALYX_TRY(TxLocation location,
              decode_record<TxLocation>(bytes_of(*value), records::decode_tx_location));
    return std::optional<TxLocation>(location);
}

StorageResult<std::optional<Hash256>> Storage::get_block_hash_at_height(
    std::uint32_t height) const {
    TALYX_TRY(auto value, database_->get(keys::height_index(height)));
    if (!value) {
        return std::optional<Hash256>{};
    }
    // Checks the length itself because the message also names the height.
    if (value->size() != Hash256::kLength) {
        return std::unexpected(storage_error::Corruption{"bad height-index value len " +
                                                         std::to_string(value->size()) +
                                                         " at height " + std::to_string(height)});
    }
    return std::optional<Hash256>(hash_of(bytes_of(*value)));
}

StorageResult<std::optional<std::uint32_t>> Storage::get_best_height() const {
    TALYX_TRY(auto stored, database_->get(keys::meta(keys::kBestHeight)));
    TALYX_TRY(auto value, checked_length(stored, 4, "bad best_height len "));
    if (!value) {
        return std::optional<std::uint32_t>{};
    }
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(read_little_endian(*value)));
}

namespace {

StorageResult<std::optional<Hash256>> stored_hash(
    const StorageResult<std::optional<rocksdb::PinnableSlice>>& stored, std::string_view what) {
    // Takes the read's result unopened, so both hash getters share its error handling. The hash is
    // copied out and does not depend on the pinned value, which ends with the caller's return
    // statement.
    if (!stored) {
        return std::unexpected(stored.error());
    }
    TALYX_TRY(auto value, checked_length(*stored, Hash256::kLength, what));
    if (!value) {
        return std::optional<Hash256>{};
    }
    return std::optional<Hash256>(hash_of(*value));
}

}  // namespace

StorageResult<std::optional<Hash256>> Storage::get_best_block_hash() const {
    return stored_hash(database_->get(keys::meta(keys::kBestBlockHash)),
                       "bad best_block_hash len ");
}

StorageResult<std::optional<Hash256>> Storage::get_genesis_hash() const {
    return stored_hash(database_->get(keys::meta(keys::kGenesisHash)), "bad genesis_hash len ");
}

StorageResult<void> Storage::write_height_index(std::uint32_t height, const Hash256& block_hash) {
    // Written at once and on its own, outside a batch; connect_block uses put_height_index
    // instead, so that its entry lands together with the tip.
    return database_->put(keys::height_index(height), block_hash.bytes);
}

// Gathers the removals while scanning and commits them in one batch after the scan has ended. With
// nothing to remove, nothing is written.
StorageResult<std::uint64_t> Storage::remove_height_index_above(std::uint32_t height) {
    StorageBatch batch = this->batch();
    std::uint64_t removed = 0;
    const keys::Key first = keys::height_index(height);
    TALYX_TRY_VOID(database_->scan(
        keys::Key{keys::kHeightIndex},
        [&](std::span<const std::uint8_t> key,
            std::span<const std::uint8_t>) -> StorageResult<void> {
            // Strictly greater, so the entry at `height` itself stays. Byte order is height order
            // because the key is big-endian: 255 ends in 00 ff and 256 in 01 00.
            if (std::ranges::lexicographical_compare(first, key)) {
                batch.operations_->remove(keys::Key(key.begin(), key.end()));
                ++removed;
            }
            return {};
        },
        first));
    if (removed > 0) {
        TALYX_TRY_VOID(commit(std::move(batch)));
    }
    return removed;
}

StorageResult<std::vector<std::pair<Hash256, ChainWork>>> Storage::blocks_with_more_work_than(
    ChainWork work) const {
    // This table sorts by block hash, not by work, so each entry has to be looked at. Blocks off
    // the active chain are found as well, since disconnect_block leaves their work in place.
    std::vector<std::pair<Hash256, ChainWork>> blocks;
    TALYX_TRY_VOID(database_->scan(
        keys::Key{keys::kChainWork},
        [&](std::span<const std::uint8_t> key,
            std::span<const std::uint8_t> value) -> StorageResult<void> {
            // A value of the wrong length is passed over here, where get_chain_work would report
            // Corruption.
            if (key.size() != 1 + Hash256::kLength || value.size() != 16) {
                return {};
            }
            const ChainWork stored = ChainWork{read_little_endian(value.subspan(8))} << 64 |
                                     read_little_endian(value.first(8));
            // A block with exactly the same work is left out.
            if (stored > work) {
                blocks.emplace_back(hash_of(key.subspan(1)), stored);
            }
            return {};
        }));
    return blocks;
}

StorageResult<std::vector<Hash256>> Storage::get_address_txids(const Hash256& pubkey_hash) const {
    std::vector<Hash256> txids;
    TALYX_TRY_VOID(database_->scan(keys::by_hash(keys::kAddressIndex, pubkey_hash),
                                   [&](std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t>) -> StorageResult<void> {
                                       if (key.size() == keys::kAddressIndexKeyLength) {
                                           // The key is 1 prefix byte, 32 of owner and 32 of txid,
                                           // 65 in all, so the txid starts at 33. The list
                                           // therefore comes in byte order of the txids, not in
                                           // chain order.
                                           txids.push_back(hash_of(key.subspan(33)));
                                       }
                                       return {};
                                   }));
    return txids;
}

StorageResult<std::vector<AddressUtxo>> Storage::get_utxos_for_address(
    const Hash256& pubkey_hash) const {
    // The table is keyed by txid, not by owner, so this reads all unspent outputs, and its cost
    // grows with the whole table, not with the address's share.
    std::vector<AddressUtxo> utxos;
    TALYX_TRY_VOID(database_->scan(
        keys::Key{keys::kUtxo},
        [&](std::span<const std::uint8_t> key,
            std::span<const std::uint8_t> value) -> StorageResult<void> {
            if (key.size() != keys::kUtxoKeyLength) {
                return {};
            }
            auto entry = UtxoEntry::decode(value);
            // One unreadable entry fails the whole call, even if it belongs to another address,
            // because the owner is known only after decoding.
            if (!entry) {
                return std::unexpected(storage_error::Deserialization{entry.error().message()});
            }
            if (entry->pubkey_hash == pubkey_hash) {
                // The key supplies what the entry lacks: the txid in bytes 1 to 32 and the output
                // index, little-endian, in the last four.
                utxos.push_back(AddressUtxo{
                    hash_of(key.subspan(1, 32)),
                    static_cast<std::uint32_t>(read_little_endian(key.subspan(33))), *entry});
            }
            return {};
        }));
    return utxos;
}

StorageResult<std::uint64_t> Storage::get_balance(const Hash256& pubkey_hash) const {
    // Height and coinbase flag play no part in the sum; each output of the address counts in full.
    TALYX_TRY(auto utxos, get_utxos_for_address(pubkey_hash));
    std::uint64_t balance = 0;
    for (const auto& utxo : utxos) {
        // On overflow the builtin leaves the wrapped sum in `balance`, so it is replaced by the
        // largest value. At 2^64 - 1, a further output of 5 would wrap to 4 and is held at the
        // maximum again.
        if (__builtin_add_overflow(balance, utxo.entry.value, &balance)) {
            balance = ~std::uint64_t{0};
        }
    }
    return balance;
}

}  // namespace talyx::node
