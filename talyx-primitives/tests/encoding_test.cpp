/*
 * Checks the compact record encoding of transactions, outputs, inputs and headers, which uses
 * variable-length integers where the canonical form has fixed widths. The layout tests compare
 * encoder output with hex written by hand. The decoding tests feed the decoders malformed,
 * cut-short and random input, and rely on the encoder to build valid records for round trips.
 * Random records come from fixed seeds.
 */
#include <gtest/gtest.h>

#include <talyx/primitives/encoding.hpp>
#include <talyx/runtime/hex.hpp>

#include "sample_transactions.hpp"

namespace talyx::primitives::encoding {
namespace {

using testing::filled_hash;

std::string hex(std::span<const std::uint8_t> bytes) {
    return runtime::to_hex(bytes);
}

// The argument is one byte as two hex digits, so repeat("11", 32) gives 64 characters standing for
// 32 bytes.
std::string repeat(std::string_view byte, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += byte;
    }
    return out;
}

TEST(RecordLayout, OutputHashIsAByteStringButConfidentialFieldsAreBareArrays) {
    std::vector<std::uint8_t> out;
    Writer writer(out);
    encode_tx_output(writer, TxOutput{Amount::unchecked(1000), filled_hash(0x11)});
    // 1000 is above 250, so it takes the marker fb and two little-endian bytes; 20 is the hash's
    // length prefix, 32 in hex.
    EXPECT_EQ(hex(out),
              "fbe803"
              "20" +
                  repeat("11", 32));

    // The writer appends to this same vector, so it must be emptied for the next comparison to see
    // one record.
    out.clear();
    ConfidentialTxOutput confidential{{}, {0xaa, 0xbb}, {}};
    confidential.commitment.fill(0x01);
    confidential.pubkey_hash.fill(0x02);
    encode_confidential_output(writer, confidential);
    EXPECT_EQ(hex(out), repeat("01", 32) + "02aabb" + repeat("02", 32));
}

TEST(RecordLayout, StandardInputTakes7259Bytes) {
    std::vector<std::uint8_t> out;
    Writer writer(out);
    encode_tx_input(writer, testing::standard_input(7));
    // The length-prefixed hash takes 33 bytes, index 7 takes 1, the signature 3 + 4627 and the key
    // 3 + 2592, together 7259. The signature's prefix therefore starts at offset 34.
    ASSERT_EQ(out.size(), 7259u);
    EXPECT_EQ(hex(std::span(out).subspan(34, 3)), "fb1312");             // signature length
    EXPECT_EQ(hex(std::span(out).subspan(34 + 3 + 4627, 3)), "fb200a");  // key length
}

TEST(RecordLayout, MemoAndBalanceCommitmentForms) {
    Transaction tx = testing::empty_transfer();
    // version, type, no inputs, no outputs, nonce, locktime, memo, no confidential, balance
    EXPECT_EQ(hex(encode_transaction(tx)),
              "010100000000"
              "00"
              "00"
              "00");

    // A present memo is tag 01, then length 50 (80 in hex), then its bytes, whereas a present
    // balance commitment has the tag but no length.
    tx.memo = Memo{};
    tx.memo->fill(0x33);
    tx.balance_commitment = Bytes32{};
    tx.balance_commitment->fill(0x44);
    EXPECT_EQ(hex(encode_transaction(tx)),
              "010100000000"
              "0150" +
                  repeat("33", 80) +
                  "00"
                  "01" +
                  repeat("44", 32));
}

TEST(RecordLayout, HeaderSizeFollowsItsIntegers) {
    BlockHeader small{0, {}, {}, 0, 0, 0};
    // Two length-prefixed hashes take 66 bytes and each of four integers takes 1 to 5, so sizes
    // run from 70 to 86. The typical header has two wide integers: 66 + 1 + 5 + 5 + 1 = 78.
    EXPECT_EQ(encode_block_header(small).size(), 70u);
    BlockHeader large{~0u, {}, {}, ~0u, ~0u, ~0u};
    EXPECT_EQ(encode_block_header(large).size(), 86u);
    BlockHeader typical{1, {}, {}, 1'700'000'000, 0x1d00ffff, 0};
    EXPECT_EQ(encode_block_header(typical).size(), 78u);
}

TEST(RecordDecoding, RecordSpecificFailures) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    const std::string header =
        "0101"
        "00"
        "00"
        "00"
        "00";  // up to the memo of a transfer
    // The memo cut short holds 10 of its 80 bytes yet reports 1 missing, not 70: the error counts
    // what the next single byte needs.
    const Case cases[] = {
        // One input whose prev_tx_hash has 31 bytes.
        {"short hash",
         "0101"
         "01"
         "1f" +
             repeat("aa", 31),
         "OtherString(\"expected 32 bytes\")"},
        {"memo of 79", header + "014f" + repeat("00", 79),
         "OtherString(\"memo must be 80 bytes, got 79\")"},
        {"memo cut short", header + "0150" + repeat("00", 10), "UnexpectedEnd { additional: 1 }"},
        {"memo tag 2", header + "02",
         "UnexpectedVariant { type_name: \"Option<T>\", allowed: 0..=1, found: 2 }"},
        {"tx type 4", "0104",
         "OtherString(\"invalid value: integer `4`, expected variant index 0 <= i < 4\")"},
        {"balance cut short",
         header +
             "00"
             "00"
             "01" +
             repeat("00", 31),
         "UnexpectedEnd { additional: 1 }"},
    };
    for (const auto& c : cases) {
        auto bytes = runtime::from_hex(c.bytes).value();
        auto result = decode_transaction(bytes);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
}

TEST(RecordDecoding, TrailingBytesStayUnread) {
    Transaction tx = testing::empty_transfer();
    auto bytes = encode_transaction(tx);
    bytes.insert(bytes.end(), {0xde, 0xad});
    Reader in(bytes);
    EXPECT_EQ(decode_transaction(in).value(), tx);
    EXPECT_EQ(hex(in.remaining()), "dead");
}

TEST(RecordDecoding, EveryShapeRoundTrips) {
    // Every combination of memo and balance commitment, with empty and non-empty lists.
    for (int shape = 0; shape < 16; ++shape) {
        // The four bits of shape switch the memo, the balance commitment, the two plain lists
        // together and the confidential list, so 0 is the bare form and 15 has them all.
        Transaction tx = testing::empty_transfer();
        tx.tx_type = TxType::confidential_transfer;
        if (shape & 1) {
            tx.memo = Memo{};
            tx.memo->fill(5);
        }
        if (shape & 2) {
            tx.balance_commitment = Bytes32{};
        }
        if (shape & 4) {
            tx.inputs.push_back(testing::standard_input(1));
            // This amount is far above the supply limit; the record carries it unchanged, as
            // decoding does not enforce the limit.
            tx.outputs.push_back(TxOutput{Amount::unchecked(~0ULL), filled_hash(2)});
        }
        if (shape & 8) {
            tx.confidential_outputs.push_back(ConfidentialTxOutput{{}, {1, 2, 3}, {}});
        }
        EXPECT_EQ(decode_transaction(encode_transaction(tx)).value(), tx) << shape;
    }

    testing::RandomRecords random(2024);
    for (int i = 0; i < 200; ++i) {
        Block block = random.block();
        auto bytes = encode_block(block);
        Reader in(bytes);
        ASSERT_EQ(decode_block(in).value(), block) << i;
        EXPECT_TRUE(in.remaining().empty());
    }
}

TEST(RecordDecoding, EveryTruncationFailsCleanly) {
    testing::RandomRecords random(7);
    for (int i = 0; i < 20; ++i) {
        Block block = random.block();
        auto bytes = encode_block(block);
        // Stops one byte short of the full length. Lists announce their counts up front, so no
        // proper prefix is a complete block.
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            auto result = decode_block(std::span(bytes).first(length));
            ASSERT_FALSE(result.has_value()) << "block " << i << " cut at " << length;
        }
    }
}

TEST(RecordDecoding, RandomBytesNeverCrash) {
    testing::RandomRecords random(99);
    for (int i = 0; i < 20'000; ++i) {
        auto bytes = random.bytes(200);
        // Random bytes mostly fail; whatever decodes must survive a round trip.
        if (auto tx = decode_transaction(bytes)) {
            // Values are compared, not bytes: the reader accepts integers in longer forms than the
            // writer emits, so the new encoding may differ from the input.
            EXPECT_EQ(decode_transaction(encode_transaction(*tx)).value(), *tx);
        }
        (void)decode_block(bytes);
        (void)decode_block_header(bytes);
    }
}

}  // namespace
}  // namespace talyx::primitives::encoding
