/*
 * Checks the storage layer from two sides: through its own getters, and through a raw view of the
 * same directory that reads or writes exact bytes. Writes are collected in a batch and reach the
 * store at commit, so the tests fill a batch, commit it and then query. Where the raw view opens
 * the store for writing, the storage object is confined to an inner scope or opened afterwards, so
 * that the two do not hold the directory together. The expected hex strings pin the record format,
 * which means a change to a key or an encoding shows up here first.
 */
#include <gtest/gtest.h>

#include <talyx/node/storage.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "raw_store.hpp"

namespace talyx::node {
namespace {

using testing::RawStore;

using primitives::Amount;
using primitives::TxType;

// Gives hashes that are easy to tell apart and whose byte order follows the fill byte, which the
// tests on key order depend on.
Hash256 filled(std::uint8_t byte) {
    Hash256 hash;
    hash.bytes.fill(byte);
    return hash;
}

primitives::PublicKey key_of(std::uint8_t byte) {
    return primitives::PublicKey{std::vector<std::uint8_t>(primitives::PublicKey::kLength, byte)};
}

// An account is identified by the SHA-256 of its public key bytes, so this yields the address
// under which a signer is indexed.
Hash256 account_of(const primitives::PublicKey& key) {
    return Hash256{primitives::sha256::hash(key.bytes)};
}

// The signer byte sets both the spent output index and the key, so different signers give
// different transaction ids even with equal payees. The signature is just two bytes, which
// suffices because nothing in these tests verifies it.
Transaction transfer(std::uint8_t signer, const std::vector<Hash256>& payees) {
    Transaction tx;
    tx.version = 1;
    tx.tx_type = TxType::transfer;
    tx.inputs.push_back(
        primitives::TxInput{filled(0xee), signer, primitives::Signature{{1, 2}}, key_of(signer)});
    for (const auto& payee : payees) {
        tx.outputs.push_back(primitives::TxOutput{Amount::unchecked(10), payee});
    }
    return tx;
}

// The nonce is there to make headers differ: the transactions do not feed into the header here, so
// two blocks with equal nonces and parents would share a header.
Block block_of(std::vector<Transaction> transactions, std::uint32_t nonce = 0) {
    Block block;
    block.header.version = 1;
    block.header.nonce = nonce;
    block.transactions = std::move(transactions);
    return block;
}

// Meta records live under prefix 04, followed by the name as plain ASCII bytes without a length or
// terminator.
std::string meta_key(std::string_view name) {
    return "04" + runtime::to_hex(
                      std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

class StorageTest : public ::testing::Test {
  protected:
    // Each call opens the same directory, so a test can close the store and open it again to see
    // what was persisted. The returned object is local to the test body and is destroyed before
    // dir_ is.
    Storage open() { return Storage::open(dir_.path()).value(); }

    talyx::testing::TempDir dir_;
};

// In a fresh store an absent tip is an empty optional, whereas an absent block, header or
// transaction is an error. A missing header is reported with the word block, the same as a missing
// block.
TEST_F(StorageTest, FreshDatabaseHasNoTipAndReportsMissingBlocks) {
    Storage storage = open();
    EXPECT_EQ(storage.get_best_height().value(), std::nullopt);
    EXPECT_EQ(storage.get_best_block_hash().value(), std::nullopt);
    EXPECT_EQ(storage.get_genesis_hash().value(), std::nullopt);
    EXPECT_FALSE(storage.has_block(filled(1)).value());

    Hash256 hash;
    hash.bytes[0] = 1;
    std::string debug = "Hash256([1";
    for (int i = 1; i < 32; ++i) {
        debug += ", 0";
    }
    debug += "])";
    EXPECT_EQ(storage.get_block(hash).error().message(), "not found: block " + debug);
    EXPECT_EQ(storage.get_header(hash).error().message(), "not found: block " + debug);
    EXPECT_EQ(storage.get_transaction(hash).error().message(), "not found: transaction " + debug);
}

// Pins the byte layout of each fixed-width record. Height keys are big-endian so that byte order
// equals numeric order: 1 is 00000001 and 256 is 00000100. In little-endian form 256 would sort
// ahead of 1.
TEST_F(StorageTest, FixedWidthValuesAreLittleEndianAndHeightKeysBigEndian) {
    {
        Storage storage = open();
        StorageBatch batch = storage.batch();
        batch.set_best_height(1);
        batch.set_genesis_hash(filled(10));
        batch.put_chain_work(filled(2), 1);
        batch.put_nonce(filled(3), 1);
        batch.put_height_index(256, filled(4));
        batch.put_height_index(1, filled(5));
        batch.put_utxo(filled(6), 1, UtxoEntry{7, filled(8), 9, true, std::nullopt});
        ASSERT_TRUE(storage.commit(std::move(batch)).has_value());
        EXPECT_EQ(storage.get_chain_work(filled(2)).value(), ChainWork{1});
        EXPECT_EQ(storage.get_nonce(filled(3)).value(), 1u);
        EXPECT_EQ(storage.get_block_hash_at_height(256).value(), filled(4));
    }
    // The storage object has gone out of scope by now, so the raw view can open the directory in
    // its default mode.
    RawStore raw(dir_.path());
    EXPECT_EQ(raw.get_hex(meta_key("best_height")), "01000000");
    EXPECT_EQ(raw.get_hex(meta_key("genesis_hash")), filled(10).to_hex());
    // Chain work takes 16 bytes: 01 followed by 15 zero bytes, which are the 30 zeros here.
    EXPECT_EQ(raw.get_hex("06" + filled(2).to_hex()), "01" + std::string(30, '0'));
    EXPECT_EQ(raw.get_hex("05" + filled(3).to_hex()), "0100000000000000");
    EXPECT_EQ(raw.get_hex("0b00000100"), filled(4).to_hex());
    EXPECT_EQ(raw.get_hex("0b00000001"), filled(5).to_hex());
    // value 7, hash as a 32-byte string, height 9, coinbase, no commitment
    EXPECT_EQ(raw.get_hex("03" + filled(6).to_hex() + "01000000"), "0720" + filled(8).to_hex() +
                                                                       "09"
                                                                       "01"
                                                                       "00");
}

TEST_F(StorageTest, ChainWorkKeepsAll128Bits) {
    Storage storage = open();
    StorageBatch batch = storage.batch();
    // All 16 bytes differ, so a lost half, swapped halves or a wrong byte order would change the
    // result.
    ChainWork work = (ChainWork{0x0102030405060708} << 64) | 0x090a0b0c0d0e0f10;
    batch.put_chain_work(filled(1), work);
    ASSERT_TRUE(storage.commit(std::move(batch)).has_value());
    EXPECT_TRUE(storage.get_chain_work(filled(1)).value() == work);
}

// Each value has a length its reader does not accept, both too short (3 bytes for a height) and
// too long (66 hex digits are 33 bytes for a hash). Opening the store still succeeds; the length
// is checked when the value is read, and the message reports the length found.
TEST_F(StorageTest, WrongLengthValuesAreCorruption) {
    {
        RawStore raw(dir_.path());
        raw.put_hex(meta_key("best_height"), "010000");
        raw.put_hex(meta_key("best_block_hash"), "00");
        raw.put_hex(meta_key("genesis_hash"), std::string(66, '1'));
        raw.put_hex("06" + filled(1).to_hex(), "01");
        raw.put_hex("05" + filled(1).to_hex(), "0102");
        raw.put_hex("0b00000007", std::string(62, 'a'));
    }
    Storage storage = open();
    EXPECT_EQ(storage.get_best_height().error().message(),
              "corruption detected: bad best_height len 3");
    EXPECT_EQ(storage.get_best_block_hash().error().message(),
              "corruption detected: bad best_block_hash len 1");
    EXPECT_EQ(storage.get_genesis_hash().error().message(),
              "corruption detected: bad genesis_hash len 33");
    EXPECT_EQ(storage.get_chain_work(filled(1)).error().message(),
              "corruption detected: bad chain_work len 1");
    EXPECT_EQ(storage.get_nonce(filled(1)).error().message(),
              "corruption detected: invalid nonce length: 2");
    EXPECT_EQ(storage.get_block_hash_at_height(7).error().message(),
              "corruption detected: bad height-index value len 31 at height 7");
}

// Destroying a batch without committing discards its writes. Queries do not see pending writes
// either, so code that fills a batch cannot read its own changes back before the commit.
TEST_F(StorageTest, BatchesApplyAtCommitAndNotBefore) {
    Storage storage = open();
    Block block = block_of({transfer(1, {filled(9)})});
    {
        StorageBatch dropped = storage.batch();
        dropped.put_block(block);
        dropped.set_best_height(5);
    }
    EXPECT_FALSE(storage.has_block(block.hash()).value());
    EXPECT_FALSE(storage.get_header(block.hash()).has_value());
    EXPECT_EQ(storage.get_best_height().value(), std::nullopt);

    StorageBatch batch = storage.batch();
    batch.put_block(block);
    batch.set_best_height(5);
    EXPECT_FALSE(storage.has_block(block.hash()).value());
    ASSERT_TRUE(storage.commit(std::move(batch)).has_value());
    // After the commit, put_block alone has made the block, its header and the existence check
    // available; the header needs no separate write.
    EXPECT_TRUE(storage.has_block(block.hash()).value());
    EXPECT_EQ(storage.get_block(block.hash()).value(), block);
    EXPECT_EQ(storage.get_header(block.hash()).value(), block.header);
    EXPECT_EQ(storage.get_best_height().value(), 5u);
}

// A batch reaches the store in key order; writes to one key still apply in the order made.
TEST_F(StorageTest, WritesToOneKeyInABatchApplyInTheOrderMade) {
    Storage storage = open();
    const UtxoEntry first{1, filled(8), 2, false, std::nullopt};
    const UtxoEntry second{3, filled(8), 4, false, std::nullopt};
    StorageBatch batch = storage.batch();
    // Created and spent in one block.
    batch.put_utxo(filled(1), 0, first);
    batch.put_nonce(filled(9), 1);
    // The deletion comes after the creation under the same key, so the output must be absent
    // afterwards. Applied the other way round, a spent output would come back.
    batch.delete_utxo(filled(1), 0);
    // Removed, then written twice.
    batch.delete_utxo(filled(3), 0);
    batch.put_utxo(filled(3), 0, first);
    // This key sorts before the others and is written between the two writes to filled(3). Sorting
    // therefore has to move it, and must do so without swapping the writes to filled(3), or first
    // would win over second.
    batch.put_utxo(filled(0), 0, first);
    batch.put_utxo(filled(3), 0, second);
    batch.put_nonce(filled(9), 7);
    ASSERT_TRUE(storage.commit(std::move(batch)).has_value());
    EXPECT_EQ(storage.get_utxo(filled(1), 0).value(), std::nullopt);
    EXPECT_EQ(storage.get_utxo(filled(3), 0).value(), second);
    EXPECT_EQ(storage.get_utxo(filled(0), 0).value(), first);
    EXPECT_EQ(storage.get_nonce(filled(9)).value(), 7u);

    // The next batch reuses the memory of this one and starts empty.
    StorageBatch next = storage.batch();
    next.delete_utxo(filled(3), 0);
    ASSERT_TRUE(storage.commit(std::move(next)).has_value());
    EXPECT_EQ(storage.get_utxo(filled(3), 0).value(), std::nullopt);
    // The second batch names a single key, so this entry from the earlier commit must survive.
    EXPECT_EQ(storage.get_utxo(filled(0), 0).value(), first);
}

// Headers have their own record under prefix 0a, but the full block contains the header as well.
// With the separate record removed, the getter has to take it from the block.
TEST_F(StorageTest, HeaderFallsBackToTheBlockRecord) {
    Block block = block_of({transfer(1, {filled(9)})});
    {
        Storage storage = open();
        StorageBatch batch = storage.batch();
        batch.put_block(block);
        ASSERT_TRUE(storage.commit(std::move(batch)).has_value());
    }
    // The temporary raw view is destroyed at the end of this statement, which releases the store
    // before the next line opens it.
    RawStore(dir_.path()).remove_hex("0a" + block.hash().to_hex());
    Storage storage = open();
    EXPECT_EQ(storage.get_header(block.hash()).value(), block.header);
}

// A run of headers is read back from the last by parent hashes, whichever of them the cache
// holds: none (a store just opened), some, or all.
TEST_F(StorageTest, HeadersEndingAtABlockFollowItsParentsWhateverIsCached) {
    std::vector<Block> chain;
    {
        Storage storage = open();
        StorageBatch batch = storage.batch();
        Hash256 parent;
        for (std::uint32_t i = 0; i < 6; ++i) {
            Block block = block_of({transfer(1, {filled(9)})}, i);
            // The parent link must be set before the hash is taken, since the hash covers the
            // header and the next block refers to it. The first block keeps the default hash as
            // its parent, which no stored block has.
            block.header.prev_block_hash = parent;
            parent = block.hash();
            batch.put_block(block);
            chain.push_back(block);
        }
        ASSERT_TRUE(storage.commit(std::move(batch)).has_value());
    }
    // Builds the expected run oldest first, with both ends included: headers_of(3, 5) holds blocks
    // 3, 4 and 5.
    auto headers_of = [&](std::size_t first, std::size_t last) {
        std::vector<BlockHeader> headers;
        for (std::size_t i = first; i <= last; ++i) {
            headers.push_back(chain[i].header);
        }
        return headers;
    };
    const Hash256 tip = chain.back().hash();
    // A newly opened store has no cached headers, so the first query has to read them all from
    // disk.
    Storage storage = open();
    EXPECT_EQ(storage.get_headers_ending_at(tip, 3).value(), headers_of(3, 5));
    // Cached now: 3 to 5. Then 1 as well, with 2 between them read from the store.
    ASSERT_TRUE(storage.get_header(chain[1].hash()));
    EXPECT_EQ(storage.get_headers_ending_at(tip, 5).value(), headers_of(1, 5));
    // The repeated query finds the whole run cached and must give the same answer as the mixed
    // case before it.
    EXPECT_EQ(storage.get_headers_ending_at(tip, 5).value(), headers_of(1, 5));
    // Asked for more than there are, the run ends with the first block.
    EXPECT_EQ(storage.get_headers_ending_at(tip, 10).value(), headers_of(0, 5));
    EXPECT_EQ(storage.get_headers_ending_at(chain[2].hash(), 1).value(), headers_of(2, 2));
    // An unknown starting block is an error, unlike a missing parent further down, which simply
    // ends the run.
    EXPECT_FALSE(storage.get_headers_ending_at(filled(0x42), 2).has_value());
}

// The block's record is put together from its transactions' records: the bytes must be the
// ones each record encodes to on its own.
TEST_F(StorageTest, ABlockWithItsTransactionsIsStoredAsTheirOwnRecords) {
    // The transactions differ in their number of outputs and so in encoded size, which would
    // expose a wrong offset or length when the block is assembled from their bytes.
    Block block = block_of({transfer(1, {filled(9)}), transfer(2, {filled(8), filled(7)})}, 3);
    // The ids are passed in by the caller and must be in block order, because each one becomes the
    // key of the transaction at the same position.
    std::vector<Hash256> txids{block.transactions[0].txid(), block.transactions[1].txid()};
    {
        Storage storage = open();
        StorageBatch batch = storage.batch();
        batch.put_block_with_transactions(block, txids);
        ASSERT_TRUE(storage.commit(std::move(batch)).has_value());
    }
    RawStore raw(dir_.path(), RawStore::Mode::read_only);
    EXPECT_EQ(raw.get_hex("01" + block.hash().to_hex()),
              runtime::to_hex(primitives::encoding::encode_block(block)));
    EXPECT_EQ(raw.get_hex("0a" + block.hash().to_hex()),
              runtime::to_hex(primitives::encoding::encode_block_header(block.header)));
    for (std::size_t i = 0; i < txids.size(); ++i) {
        EXPECT_EQ(raw.get_hex("02" + txids[i].to_hex()),
                  runtime::to_hex(primitives::encoding::encode_transaction(block.transactions[i])));
    }
}

// Existence is answered from the header entry when there is one, else from the block's.
TEST_F(StorageTest, AStoredBlockIsFoundWithOrWithoutItsHeaderEntry) {
    Block block = block_of({transfer(1, {filled(9)})});
    {
        Storage storage = open();
        EXPECT_FALSE(storage.has_block(block.hash()).value());
        StorageBatch batch = storage.batch();
        batch.put_block(block);
        ASSERT_TRUE(storage.commit(std::move(batch)).has_value());
        EXPECT_TRUE(storage.has_block(block.hash()).value());
    }
    // Removing the 0a record leaves just the block record, so the check after reopening has to use
    // the fallback.
    RawStore(dir_.path()).remove_hex("0a" + block.hash().to_hex());
    Storage storage = open();
    EXPECT_TRUE(storage.has_block(block.hash()).value());
    EXPECT_FALSE(storage.has_block(filled(3)).value());
}

// Covers who is listed under an address: payees of plain outputs and signers of inputs, but
// neither the key in a coinbase input nor the recipient of a confidential output.
TEST_F(StorageTest, AddressIndexNamesPayeesAndSigners) {
    Storage storage = open();
    Hash256 signer = account_of(key_of(1));
    // The signer also receives both outputs, three reasons to be indexed in all, yet the
    // transaction must be listed once.
    Transaction self_payment = transfer(1, {signer, signer});
    Transaction coinbase;
    coinbase.tx_type = TxType::coinbase;
    coinbase.outputs.push_back(primitives::TxOutput{Amount::unchecked(50), filled(0x20)});
    coinbase.inputs.push_back(primitives::TxInput{filled(0), 0, {}, key_of(2)});
    Transaction confidential = transfer(3, {filled(0x30)});
    confidential.tx_type = TxType::confidential_transfer;
    confidential.confidential_outputs.push_back(
        primitives::ConfidentialTxOutput{{}, {1}, filled(0x31).bytes});

    Block block = block_of({coinbase, self_payment, confidential});
    StorageBatch batch = storage.batch();
    batch.index_block_transactions(block, 12, transaction_ids(block));
    ASSERT_TRUE(storage.commit(std::move(batch)).has_value());

    EXPECT_EQ(storage.get_address_txids(signer).value(), std::vector{self_payment.txid()});
    EXPECT_EQ(storage.get_address_txids(filled(0x20)).value(), std::vector{coinbase.txid()});
    EXPECT_TRUE(storage.get_address_txids(account_of(key_of(2))).value().empty());
    EXPECT_EQ(storage.get_address_txids(account_of(key_of(3))).value(),
              std::vector{confidential.txid()});
    EXPECT_EQ(storage.get_address_txids(filled(0x30)).value(), std::vector{confidential.txid()});
    EXPECT_TRUE(storage.get_address_txids(filled(0x31)).value().empty());
    // The location holds the block hash, the position within the block and the height. The
    // coinbase takes position 0, so the self payment is at 1.
    EXPECT_EQ(storage.get_tx_location(self_payment.txid()).value(),
              (TxLocation{block.hash(), 1, 12}));

    StorageBatch removal = storage.batch();
    // Removal works from the block and its ids, so it needs the same block that was indexed in
    // order to find the same addresses.
    removal.remove_block_transactions_index(block, transaction_ids(block));
    ASSERT_TRUE(storage.commit(std::move(removal)).has_value());
    EXPECT_TRUE(storage.get_address_txids(signer).value().empty());
    EXPECT_TRUE(storage.get_address_txids(filled(0x30)).value().empty());
    EXPECT_EQ(storage.get_tx_location(self_payment.txid()).value(), std::nullopt);
}

// The order is by transaction id and not by height: the five blocks are indexed at heights 0 to 4,
// and the expected ids are sorted before the comparison.
TEST_F(StorageTest, AddressTxidsComeInByteOrderAcrossBlocks) {
    Storage storage = open();
    Hash256 payee = filled(0x42);
    std::vector<Hash256> expected;
    for (std::uint8_t i = 0; i < 5; ++i) {
        Block block = block_of({transfer(static_cast<std::uint8_t>(10 + i), {payee})}, i);
        expected.push_back(block.transactions[0].txid());
        StorageBatch batch = storage.batch();
        batch.index_block_transactions(block, i, transaction_ids(block));
        ASSERT_TRUE(storage.commit(std::move(batch)).has_value());
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(storage.get_address_txids(payee).value(), expected);
}

TEST_F(StorageTest, UtxosForAddressFollowKeyOrderAndBalanceSaturates) {
    Storage storage = open();
    Hash256 owner = filled(0x77);
    StorageBatch batch = storage.batch();
    // This value is the largest 64-bit number, so adding the owner's other unit would wrap the
    // balance to 0. The sum must stay at the maximum instead.
    batch.put_utxo(filled(1), 1, UtxoEntry{~0ULL, owner, 1, false, std::nullopt});
    batch.put_utxo(filled(1), 256, UtxoEntry{1, owner, 1, true, std::nullopt});
    // An output of another owner sits in the same table and must be left out of both the list and
    // the balance.
    batch.put_utxo(filled(2), 0, UtxoEntry{5, filled(0x78), 1, false, std::nullopt});
    ASSERT_TRUE(storage.commit(std::move(batch)).has_value());

    auto utxos = storage.get_utxos_for_address(owner).value();
    ASSERT_EQ(utxos.size(), 2u);
    // The index is little-endian in the key: 00 01 00 00 sorts before 01 00 00 00.
    EXPECT_EQ(utxos[0].output_index, 256u);
    EXPECT_EQ(utxos[1].output_index, 1u);
    EXPECT_EQ(storage.get_balance(owner).value(), ~0ULL);
    EXPECT_EQ(storage.get_balance(filled(0x78)).value(), 5u);
    EXPECT_EQ(storage.get_utxo(filled(1), 256).value(),
              (UtxoEntry{1, owner, 1, true, std::nullopt}));
    EXPECT_EQ(storage.get_utxo(filled(1), 2).value(), std::nullopt);
}

// An account query has to decode an output before it knows the owner, so one damaged record fails
// the query even for an address that owns nothing. Returning a partial list or balance would hide
// the damage.
TEST_F(StorageTest, OneBadUnspentOutputFailsEveryAccountQuery) {
    {
        Storage storage = open();
        StorageBatch batch = storage.batch();
        batch.put_utxo(filled(1), 0, UtxoEntry{1, filled(0x10), 1, false, std::nullopt});
        ASSERT_TRUE(storage.commit(std::move(batch)).has_value());
    }
    {
        RawStore raw(dir_.path());
        // The record ends after its value byte, so decoding runs out of input at the next field.
        raw.put_hex("03" + filled(2).to_hex() + "00000000", "07");
    }
    Storage storage = open();
    auto result = storage.get_utxos_for_address(filled(0x99));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "deserialization error: failed to deserialize UTXO: UnexpectedEnd { additional: 1 }");
    EXPECT_EQ(storage.get_balance(filled(0x10)).error(), result.error());
    EXPECT_EQ(storage.get_utxo(filled(2), 0).error(), result.error());
}

// One nonce entry holds 0, which must come back as an entry and not be dropped as if it were
// empty. A block without an undo record gives an empty optional, not an error.
TEST_F(StorageTest, UndoRecordsRoundTrip) {
    Storage storage = open();
    BlockUndo undo{filled(1),
                   7,
                   {UtxoUndo{filled(2), 3, 1000, filled(4), 5, true}},
                   {NonceUndo{filled(6), 0}, NonceUndo{filled(7), 9}}};
    StorageBatch batch = storage.batch();
    batch.put_block_undo(undo);
    ASSERT_TRUE(storage.commit(std::move(batch)).has_value());
    EXPECT_EQ(storage.get_block_undo(filled(1)).value(), undo);
    EXPECT_EQ(storage.get_block_undo(filled(2)).value(), std::nullopt);
}

}  // namespace
}  // namespace talyx::node
