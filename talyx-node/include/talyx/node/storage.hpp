#pragma once

// The chain database: blocks, headers, transactions, unspent outputs, account nonces, chain work,
// undo records, the tip, and the transaction, address and height indexes, in one partition
// ("main") of an embedded ordered key-value store in the data directory. Every key is one prefix
// byte naming its table followed by the record's identifier. Writes that belong together go
// through a StorageBatch and are committed atomically.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/node/storage_error.hpp>
#include <talyx/node/storage_records.hpp>
#include <talyx/primitives/block.hpp>

namespace talyx::node {

using primitives::Block;
using primitives::BlockHeader;
using primitives::Transaction;

using consensus::ChainWork;

// The txids of the block's transactions, in block order.
std::vector<Hash256> transaction_ids(const Block& block);

template <typename T>
using StorageResult = std::expected<T, StorageError>;

class Storage;

// Writes collected in memory and applied all at once by Storage::commit; reads never see them
// before that, and a batch dropped uncommitted writes nothing.
class StorageBatch {
  public:
    StorageBatch(StorageBatch&&) noexcept;
    StorageBatch& operator=(StorageBatch&&) noexcept;
    ~StorageBatch();

    // The block under its hash, and its header separately.
    void put_block(const Block& block);
    // put_block, and each transaction under its txid (the txids of the block's transactions, in
    // order), encoding each transaction once for both.
    void put_block_with_transactions(const Block& block, std::span<const Hash256> txids);
    void put_utxo(const Hash256& txid, std::uint32_t index, const UtxoEntry& entry);
    void delete_utxo(const Hash256& txid, std::uint32_t index);
    void put_nonce(const Hash256& pubkey_hash, std::uint64_t nonce);
    void put_chain_work(const Hash256& block_hash, ChainWork work);
    void put_block_undo(const BlockUndo& undo);
    void set_best_height(std::uint32_t height);
    void set_best_block_hash(const Hash256& hash);
    void set_genesis_hash(const Hash256& hash);
    void put_height_index(std::uint32_t height, const Hash256& block_hash);
    void remove_height_index(std::uint32_t height);
    // The locator of every transaction of the block, and the address-index entries of the
    // accounts it pays through plain outputs and of the accounts that signed it. The txids are
    // those of the block's transactions, in order: the caller has them already.
    void index_block_transactions(const Block& block, std::uint32_t height,
                                  std::span<const Hash256> txids);
    // Removes every entry index_block_transactions adds for the same block.
    void remove_block_transactions_index(const Block& block, std::span<const Hash256> txids);

    // The bytes of keys and values collected so far.
    std::size_t size_bytes() const;

  private:
    friend class Storage;
    struct Operations;

    explicit StorageBatch(std::unique_ptr<Operations> operations);

    std::unique_ptr<Operations> operations_;
};

struct AddressUtxo {
    Hash256 txid;
    std::uint32_t output_index = 0;
    UtxoEntry entry;

    bool operator==(const AddressUtxo&) const = default;
};

class Storage {
  public:
    // Opens the database in the directory, creating it when absent.
    static StorageResult<Storage> open(const std::filesystem::path& directory);

    Storage(Storage&&) noexcept;
    Storage& operator=(Storage&&) noexcept;
    ~Storage();

    StorageBatch batch() const;
    StorageResult<void> commit(StorageBatch batch);

    StorageResult<bool> has_block(const Hash256& hash) const;
    StorageResult<Block> get_block(const Hash256& hash) const;
    // The stored header, or the header of the stored block when only the block is there.
    StorageResult<BlockHeader> get_header(const Hash256& hash) const;
    // The header of `last` and those of its `count - 1` nearest ancestors, oldest first; fewer
    // when the chain begins sooner.
    StorageResult<std::vector<BlockHeader>> get_headers_ending_at(const Hash256& last,
                                                                  std::size_t count) const;
    StorageResult<Transaction> get_transaction(const Hash256& txid) const;
    StorageResult<std::optional<UtxoEntry>> get_utxo(const Hash256& txid,
                                                     std::uint32_t index) const;
    StorageResult<std::optional<std::uint64_t>> get_nonce(const Hash256& pubkey_hash) const;
    StorageResult<std::optional<ChainWork>> get_chain_work(const Hash256& block_hash) const;
    StorageResult<std::optional<BlockUndo>> get_block_undo(const Hash256& block_hash) const;
    StorageResult<std::optional<TxLocation>> get_tx_location(const Hash256& txid) const;
    StorageResult<std::optional<Hash256>> get_block_hash_at_height(std::uint32_t height) const;
    StorageResult<std::optional<std::uint32_t>> get_best_height() const;
    StorageResult<std::optional<Hash256>> get_best_block_hash() const;
    StorageResult<std::optional<Hash256>> get_genesis_hash() const;

    // Written at once, outside any batch, replacing an existing entry.
    StorageResult<void> write_height_index(std::uint32_t height, const Hash256& block_hash);
    // Removes, in one batch, the height-index entries above the height; returns how many.
    StorageResult<std::uint64_t> remove_height_index_above(std::uint32_t height);
    // The stored blocks whose chain work is above `work`, with it.
    StorageResult<std::vector<std::pair<Hash256, ChainWork>>> blocks_with_more_work_than(
        ChainWork work) const;

    // Transactions that pay or were signed by the account, in ascending byte order of txid.
    StorageResult<std::vector<Hash256>> get_address_txids(const Hash256& pubkey_hash) const;
    // Scans the whole unspent-output set: there is no per-account index of it.
    StorageResult<std::vector<AddressUtxo>> get_utxos_for_address(const Hash256& pubkey_hash) const;
    // The saturating sum of the account's unspent outputs, immature coinbase outputs included.
    StorageResult<std::uint64_t> get_balance(const Hash256& pubkey_hash) const;

  private:
    struct Database;

    explicit Storage(std::unique_ptr<Database> database);

    std::unique_ptr<Database> database_;
};

}  // namespace talyx::node
