/*
 * Pins the fixed-width canonical encoding of transactions and block headers, and the hashes built
 * on it. Expected bytes are spelled out as hex, so a change in field order, width or byte order
 * fails a comparison instead of quietly producing other hashes. The hash tests build on that
 * encoding: they change part of a transaction and check whether txid, signing_hash or
 * canonical_size moves with it.
 */
#include <gtest/gtest.h>

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/hashing.hpp>
#include <talyx/primitives/transaction.hpp>
#include <talyx/runtime/hex.hpp>

#include "sample_transactions.hpp"

namespace talyx::primitives {
namespace {

using testing::empty_transfer;
using testing::filled_hash;
using testing::standard_input;

std::vector<std::uint8_t> ascii(std::string_view text) {
    return {text.begin(), text.end()};
}

// The 34 bytes are version 4, type 1, two 8-byte list counts, nonce 8, locktime 4 and a memo flag
// of 1. That flag is already counted, so a memo adds just its 80 bytes.
TEST(CanonicalEncoding, SizesOfTheEmptyForms) {
    Transaction transfer = empty_transfer();
    EXPECT_EQ(transfer.serialize().size(), 34u);
    EXPECT_EQ(transfer.canonical_size(), 34u);

    // The confidential form appends an 8-byte output count and a one-byte balance flag even when
    // both are empty: 34 + 9 = 43.
    Transaction confidential = transfer;
    confidential.tx_type = TxType::confidential_transfer;
    EXPECT_EQ(confidential.serialize().size(), 43u);

    transfer.memo = Memo{};
    EXPECT_EQ(transfer.serialize().size(), 114u);
}

TEST(CanonicalEncoding, ExactLayoutOfATransfer) {
    Transaction tx = empty_transfer();
    tx.version = 0x01020304;
    tx.nonce = 0x1122334455667788;
    tx.locktime = 9;
    tx.outputs.push_back(TxOutput{Amount::unchecked(1000), filled_hash(0xaa)});
    // Reads as version, type, input count 0, output count 1, amount 1000 (0x3e8), hash, nonce,
    // locktime and the flag for an absent memo. The hash has no length prefix here.
    std::string expected =
        "04030201"
        "01"
        "0000000000000000"
        "0100000000000000"
        "e803000000000000" +
        runtime::to_hex(filled_hash(0xaa).bytes) +
        "8877665544332211"
        "09000000"
        "00";
    EXPECT_EQ(runtime::to_hex(tx.serialize()), expected);
}

TEST(CanonicalEncoding, ConfidentialOutputOrderDiffersFromTheRecord) {
    Transaction tx = empty_transfer();
    tx.tx_type = TxType::confidential_transfer;
    // The record puts the proof between the two 32-byte arrays; the canonical form moves it last,
    // behind an 8-byte length.
    ConfidentialTxOutput output{{}, {0xee, 0xff}, {}};
    output.commitment.fill(0xc0);
    output.pubkey_hash.fill(0x0b);
    tx.confidential_outputs.push_back(output);
    tx.balance_commitment = Bytes32{};
    tx.balance_commitment->fill(0xba);

    auto bytes = tx.serialize();
    // commitment, owner, proof length, proof, then the flagged balance commitment.
    std::string tail = "0100000000000000" + runtime::to_hex(output.commitment) +
                       runtime::to_hex(output.pubkey_hash) +
                       "0200000000000000"
                       "eeff"
                       "01" +
                       runtime::to_hex(*tx.balance_commitment);
    EXPECT_EQ(runtime::to_hex(std::span(bytes).subspan(34)), tail);
    EXPECT_EQ(bytes.size(), tx.canonical_size());
    // Before its proof an output costs 32 + 32 + 8 = 72 bytes, the 8 being the proof length. With
    // a 2-byte proof and the balance commitment the total is 149.
    EXPECT_EQ(tx.canonical_size(), 43u + 72 + 2 + 32);
}

TEST(CanonicalEncoding, StandardOneInputTwoOutputTransferIs7369Bytes) {
    Transaction tx = empty_transfer();
    tx.inputs.push_back(standard_input(1));
    tx.outputs.assign(2, TxOutput{Amount::unchecked(1), filled_hash(3)});
    // The input takes 32 + 4 + 4627 + 2592 = 7255 bytes, which leaves no room for length prefixes
    // on signature and key. Each output takes 8 + 32 = 40, so 34 + 7255 + 80 = 7369.
    EXPECT_EQ(tx.canonical_size(), 7369u);
    EXPECT_EQ(tx.serialize().size(), 7369u);
}

TEST(Txid, IgnoresSignaturesButNotTheirAbsenceFromSize) {
    Transaction tx = empty_transfer();
    tx.inputs.push_back(standard_input(1));
    Transaction resigned = tx;
    // Ten bytes in place of 4627 shrink the canonical size by 4617, yet the unsigned view must
    // stay identical, or signing would alter the id.
    resigned.inputs[0].signature.bytes.assign(10, 0x55);

    EXPECT_EQ(tx.txid(), resigned.txid());
    EXPECT_NE(tx.canonical_size(), resigned.canonical_size());
    EXPECT_EQ(tx.txid(), double_sha256(tx.unsigned_bytes()));
    EXPECT_EQ(tx.unsigned_bytes(), resigned.unsigned_bytes());
}

TEST(Txid, ConfidentialPartsOfAPlainTransferAreNotCovered) {
    Transaction tx = empty_transfer();
    Transaction with_extras = tx;
    // The type decides whether confidential fields are encoded, so filling them in on a plain
    // transfer changes neither bytes, size nor id.
    with_extras.confidential_outputs.push_back(ConfidentialTxOutput{{}, {1}, {}});
    with_extras.balance_commitment = Bytes32{};
    EXPECT_EQ(tx.serialize(), with_extras.serialize());
    EXPECT_EQ(tx.txid(), with_extras.txid());
    EXPECT_EQ(tx.canonical_size(), with_extras.canonical_size());
}

TEST(Txid, CoinbaseHashesItsOwnEncoding) {
    Transaction coinbase;
    coinbase.tx_type = TxType::coinbase;
    coinbase.nonce = 12;
    coinbase.outputs.push_back(TxOutput{Amount::unchecked(50), filled_hash(9)});
    EXPECT_EQ(coinbase.txid(), double_sha256(coinbase.serialize()));
}

TEST(SigningHash, DevnetDomainThenTheSigningView) {
    Transaction tx = empty_transfer();
    tx.inputs.push_back(standard_input(4));
    auto data = ascii("talyx-dev-1");
    auto view = tx.unsigned_bytes();
    // The domain text goes straight in front of the view, with no length or separator, and one
    // double hash covers both.
    data.insert(data.end(), view.begin(), view.end());
    EXPECT_EQ(tx.signing_hash(NetworkKind::devnet), double_sha256(data));
    EXPECT_EQ(tx.signing_hash(NetworkKind::devnet),
              domain_double_sha256("talyx-dev-1", tx.unsigned_bytes()));

    // Each network has its own domain text, so the same transaction has a different hash to sign
    // on each.
    EXPECT_NE(tx.signing_hash(NetworkKind::devnet), tx.signing_hash(NetworkKind::testnet));
    EXPECT_NE(tx.signing_hash(NetworkKind::testnet), tx.signing_hash(NetworkKind::mainnet));
    EXPECT_EQ(tx.signing_hash(NetworkKind::mainnet),
              domain_double_sha256("talyx-mainnet-1", tx.unsigned_bytes()));
}

TEST(SigningHash, FixesVersionAndTypeOfTheView) {
    Transaction v3 = empty_transfer();
    v3.version = 3;
    Transaction v1 = v3;
    v1.version = 1;
    EXPECT_NE(v3.txid(), v1.txid());
    EXPECT_EQ(v3.signing_hash(NetworkKind::devnet), v1.signing_hash(NetworkKind::devnet));

    // A username registration with the same fields yields the transfer's signing hash, so the type
    // set here has no effect on it.
    Transaction username = v1;
    username.tx_type = TxType::username_registration;
    EXPECT_EQ(username.signing_hash(NetworkKind::devnet), v1.signing_hash(NetworkKind::devnet));
}

TEST(SigningHash, ConfidentialViewDropsPlainOutputsAndMemo) {
    Transaction tx = empty_transfer();
    tx.tx_type = TxType::confidential_transfer;
    tx.version = 7;
    tx.inputs.push_back(standard_input(2));
    tx.confidential_outputs.push_back(ConfidentialTxOutput{{}, {1, 2}, {}});
    tx.balance_commitment = Bytes32{};

    // The expected view is built by hand: version 7 becomes 2 and the signature is zeroed, while
    // the confidential output and balance commitment stay and are therefore signed.
    Transaction view = tx;
    view.version = 2;
    view.inputs[0].signature = Signature::zeroed();
    Transaction decorated = tx;
    decorated.outputs.push_back(TxOutput{Amount::unchecked(1), filled_hash(1)});
    decorated.memo = Memo{};

    EXPECT_EQ(tx.signing_hash(NetworkKind::testnet),
              domain_double_sha256("talyx-test-1", view.serialize()));
    EXPECT_EQ(decorated.signing_hash(NetworkKind::testnet), tx.signing_hash(NetworkKind::testnet));
    Transaction rebalanced = tx;
    rebalanced.balance_commitment->fill(1);
    EXPECT_NE(rebalanced.signing_hash(NetworkKind::testnet), tx.signing_hash(NetworkKind::testnet));
}

TEST(Transaction, WithMemoTruncatesOrZeroFills) {
    std::vector<std::uint8_t> long_data(100);
    // Values 1 to 100 never repeat, so a copy from a wrong offset would show.
    for (std::size_t i = 0; i < long_data.size(); ++i) {
        long_data[i] = static_cast<std::uint8_t>(i + 1);
    }
    auto truncated = empty_transfer().with_memo(long_data);
    ASSERT_TRUE(truncated.memo.has_value());
    EXPECT_TRUE(std::equal(truncated.memo->begin(), truncated.memo->end(), long_data.begin()));

    auto padded = empty_transfer().with_memo(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    Memo expected{1, 2, 3, 4, 5};
    EXPECT_EQ(padded.memo, expected);
}

TEST(Transaction, TotalOutputValueChecksEveryAddition) {
    Transaction tx = empty_transfer();
    EXPECT_EQ(tx.total_output_value().value().units(), 0u);
    // The limit itself is allowed: (max - 1) + 1 passes. One more unit gives 2100000000000001, and
    // the error names that sum, not the output's own value.
    tx.outputs.push_back(TxOutput{Amount::unchecked(Amount::kMaxSupply - 1), filled_hash(1)});
    tx.outputs.push_back(TxOutput{Amount::unchecked(1), filled_hash(1)});
    EXPECT_EQ(tx.total_output_value().value().units(), Amount::kMaxSupply);

    tx.outputs.push_back(TxOutput{Amount::unchecked(1), filled_hash(1)});
    auto over = tx.total_output_value();
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), ProtocolError(PrimitivesError(primitives_error::InvalidAmount{
                                "exceeds maximum supply: 2100000000000001"})));
    EXPECT_EQ(over.error().message(),
              "primitives error: invalid amount: exceeds maximum supply: 2100000000000001");
}

TEST(BlockHeader, EightyByteLayoutAndHash) {
    // The size is 4 + 32 + 32 + 4 + 4 + 4 = 80 bytes. Integers are little-endian, so 0x1d00ffff
    // appears as ffff001d.
    BlockHeader header{0x01020304, filled_hash(0xaa), filled_hash(0xbb),
                       0x05060708, 0x1d00ffff,        0x0a0b0c0d};
    auto bytes = header.serialize();
    EXPECT_EQ(runtime::to_hex(bytes), "04030201" + runtime::to_hex(filled_hash(0xaa).bytes) +
                                          runtime::to_hex(filled_hash(0xbb).bytes) +
                                          "08070605"
                                          "ffff001d"
                                          "0d0c0b0a");
    EXPECT_EQ(header.hash(), double_sha256(bytes));

    BlockHeader next = header;
    next.nonce += 1;
    EXPECT_NE(next.hash(), header.hash());

    // A block's hash comes from its header alone, so adding a transaction under an unchanged
    // header leaves it as it was.
    Block first{header, {}};
    Block second{header, {empty_transfer()}};
    EXPECT_EQ(first.hash(), second.hash());
}

}  // namespace
}  // namespace talyx::primitives
