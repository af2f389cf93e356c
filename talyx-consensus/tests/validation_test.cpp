/*
 * Runs transactions through the validation rules against an in-memory chain and compares the
 * resulting fee or the exact error text. The fixture stores alice's outputs and nonce, transfer
 * builds an unsigned spend of them, sign fills in the signatures, and outcome turns the result
 * into one string. Most tests change one thing in an otherwise valid transaction, so the message
 * shows which rule fired and, where several are broken, which comes first. A derived fixture does
 * the same for confidential transfers, with a range proof taken from test vectors.
 */
#include <map>

#include <gtest/gtest.h>

#include <talyx/consensus/validation.hpp>
#include <talyx/crypto/confidential.hpp>
#include <talyx/crypto/key_pair.hpp>
#include <talyx/primitives/record/writer.hpp>
#include <talyx/testing/vectors.hpp>

#include "fake_chain_view.hpp"

namespace talyx::consensus::validation {
namespace {

using primitives::Amount;
using primitives::Hash256;
using primitives::NetworkKind;
using primitives::Transaction;
using primitives::TxInput;
using primitives::TxOutput;
using primitives::TxType;
using testing::FakeChain;
using testing::filled;
using testing::key;

// As a locktime this value is read as a timestamp, not a height, and it still fits in the 32-bit
// field.
constexpr std::uint64_t kValidationTime = 1'800'000'000;

class ValidationTest : public ::testing::Test {
  protected:
    // The second output is a coinbase created at height 100, so with a maturity of 100 it can be
    // spent from height 200. The stored nonce 4 means that alice's next transaction has to carry
    // 5. Tests that alter these entries affect only themselves, since gtest builds a new fixture
    // for each test.
    ValidationTest() {
        chain.outputs[{filled(1), 0}] = SpentOutput{10'000, alice.pubkey_hash(), 50, false};
        chain.outputs[{filled(2), 3}] = SpentOutput{20'000, alice.pubkey_hash(), 100, true};
        chain.nonces[alice.pubkey_hash()] = 4;
    }

    // The defaults let transfer() pass: height 300 is past the coinbase maturity, and a fee of
    // 7,400 for 14,584 bytes rounds up to the minimum rate of 1. An empty height stands for a
    // context in which the height is not known.
    ValidationContext context(std::optional<std::uint32_t> height = 300,
                              std::uint64_t min_fee_rate = 1) const {
        return ValidationContext{NetworkKind::devnet, height, chain,
                                 min_fee_rate,        100,    kValidationTime};
    }

    // Spends both of alice's outputs: 30,000 in, 30,000 - fee out.
    Transaction transfer(std::uint64_t fee = 7'400) const {
        Transaction tx;
        tx.version = 1;
        tx.tx_type = TxType::transfer;
        tx.nonce = 5;
        tx.inputs = {TxInput{filled(1), 0, {}, alice.public_key()},
                     TxInput{filled(2), 3, {}, alice.public_key()}};
        // The subtraction is unsigned, so fee must not exceed 30,000.
        tx.outputs = {TxOutput{Amount::unchecked(30'000 - fee), bob.pubkey_hash()}};
        return tx;
    }

    // Signs one hash for the whole transaction and stores the result in every input. Call it after
    // the last change to the signed fields, because a later change leaves signatures that belong
    // to the old hash. Validation accepts the filled-in transaction, so the hash does not depend
    // on the signatures, and signing twice is harmless.
    void sign(Transaction& tx, const crypto::KeyPair& signer) const {
        Hash256 hash = tx.signing_hash(NetworkKind::devnet);
        for (auto& input : tx.inputs) {
            input.signature = signer.sign(hash.bytes).value();
        }
    }

    // Folds success and failure into one string, so a table can hold either a fee or an error
    // message as its expected value.
    std::string outcome(const Transaction& tx, const ValidationContext& ctx) const {
        auto fee = validate_transaction(ctx, tx);
        return fee ? "fee " + std::to_string(fee->units()) : fee.error().message();
    }

    crypto::KeyPair alice = key(1);
    crypto::KeyPair bob = key(2);
    FakeChain chain;
};

TEST_F(ValidationTest, EveryRuleInItsPlace) {
    struct Case {
        std::string name;
        std::function<void(Transaction&)> change;
        std::string expected;
        // False for the cases that damage a signature, since signing again would overwrite the
        // damage.
        bool resign = true;
    };
    // The duplicate-input message prints the txid in its debug form, while the missing-output
    // message uses plain hex.
    const std::string duplicate_debug = runtime::debug::to_string(filled(1));
    // Two similar messages have to be told apart. The text with the "crypto error: " prefix comes
    // from the signature layer, here for a signature one byte short. The text without it is the
    // validation layer's own, given for a zeroed signature or for inputs with different public
    // keys. In the fee rate case, 100 units over more than 14,000 bytes round up to 1, which is
    // below the minimum of 2 set for that case.
    const Case cases[] = {
        {"valid", [](Transaction&) {}, "fee 7400"},
        {"coinbase", [](Transaction& tx) { tx.tx_type = TxType::coinbase; },
         "transaction is coinbase (not allowed in mempool)"},
        {"no inputs", [](Transaction& tx) { tx.inputs.clear(); }, "transaction has no inputs"},
        // Reported even though the outpoint does not exist.
        {"duplicate input", [](Transaction& tx) { tx.inputs[1] = tx.inputs[0]; },
         "duplicate input in transaction: txid " + duplicate_debug + " index 0"},
        {"no outputs", [](Transaction& tx) { tx.outputs.clear(); }, "transaction has no outputs"},
        {"dust",
         [](Transaction& tx) { tx.outputs.push_back(TxOutput{Amount::unchecked(545), {}}); },
         "output value 545 sat is below dust limit 546 sat"},
        {"time lock", [](Transaction& tx) { tx.locktime = kValidationTime + 1; },
         "transaction locktime 1800000001 not yet reached (context: unix-timestamp locktime, "
         "current timestamp: 1800000000)"},
        {"height lock", [](Transaction& tx) { tx.locktime = 301; },
         "transaction locktime 301 not yet reached (context: block-height locktime, current "
         "height: 300)"},
        {"two signers", [&](Transaction& tx) { tx.inputs[1].pubkey = bob.public_key(); },
         "signature verification failed"},
        {"nonce", [](Transaction& tx) { tx.nonce = 4; }, "invalid nonce: expected 5, got 4"},
        {"zero signature",
         [](Transaction& tx) { tx.inputs[0].signature = primitives::Signature::zeroed(); },
         "signature verification failed", false},
        {"short signature", [](Transaction& tx) { tx.inputs[0].signature.bytes.pop_back(); },
         "crypto error: signature verification failed", false},
        {"missing output", [](Transaction& tx) { tx.inputs[1].prev_output_index = 9; },
         "input not found: " + filled(2).to_hex() + ":9"},
        {"insufficient", [](Transaction& tx) { tx.outputs[0].value = Amount::unchecked(30'001); },
         "insufficient input value"},
        {"fee rate", [](Transaction& tx) { tx.outputs[0].value = Amount::unchecked(30'000 - 100); },
         "fee too low: 1 sat/byte"},
    };
    for (const auto& c : cases) {
        Transaction tx = transfer();
        // This first signature is what remains when resign is false, so such a case differs from
        // the valid transaction only by its own change.
        sign(tx, alice);
        c.change(tx);
        if (c.resign) {
            sign(tx, alice);
        }
        auto ctx = context(300, c.name == "fee rate" ? 2 : 1);
        EXPECT_EQ(outcome(tx, ctx), c.expected) << c.name;
    }
}

TEST_F(ValidationTest, LockTimeBoundaries) {
    struct Case {
        std::uint32_t locktime;
        std::optional<std::uint32_t> height;
        bool passes;
    };
    // A lock is open once the height or time equals it, so 499,999,999 passes at that same height
    // and fails one block earlier. Without a height, a height lock is not enforced, but a time
    // lock still is. The row with height 1 shows that a timestamp is not compared with the height.
    const Case cases[] = {
        {499'999'999, 499'999'999, true},
        {499'999'999, 499'999'998, false},
        {499'999'999, std::nullopt, true},
        {static_cast<std::uint32_t>(kValidationTime), 1, true},
        {static_cast<std::uint32_t>(kValidationTime + 1), std::nullopt, false},
    };
    for (const auto& c : cases) {
        Transaction tx = transfer();
        tx.locktime = c.locktime;
        sign(tx, alice);
        auto result = check_transaction(context(c.height), tx);
        // Without a height the immature coinbase input fails later; only the lock time matters.
        bool locked = !result && result.error().is<validation_error::LocktimeNotReached>();
        // Any other failure counts as passing here, because only LocktimeNotReached sets locked.
        EXPECT_EQ(!locked, c.passes) << c.locktime;
    }
}

TEST_F(ValidationTest, FirstTransactionOfAnAccountCarriesNonceOne) {
    // An account with no stored nonce is treated as if it were at 0, so 1 is expected next.
    chain.nonces.clear();
    Transaction tx = transfer();
    tx.nonce = 0;
    sign(tx, alice);
    EXPECT_EQ(outcome(tx, context()), "invalid nonce: expected 1, got 0");
    tx.nonce = 1;
    sign(tx, alice);
    EXPECT_EQ(outcome(tx, context()), "fee 7400");

    // The expected nonce stays at the 64-bit maximum instead of wrapping round to 0.
    chain.nonces[alice.pubkey_hash()] = ~0ULL;
    EXPECT_EQ(outcome(tx, context()), "invalid nonce: expected 18446744073709551615, got 1");
}

// One signed transaction serves every step, because only the context or the stored output changes.
// The coinbase output dates from height 100: at 200 it is 100 blocks old and passes, at 199 it is
// 99 and fails. With no height its age counts as 0, so it is treated as immature.
TEST_F(ValidationTest, CoinbaseMaturityAndOwnership) {
    Transaction tx = transfer();
    sign(tx, alice);
    EXPECT_EQ(outcome(tx, context(200)), "fee 7400");
    EXPECT_EQ(outcome(tx, context(199)),
              "coinbase output is immature: only 99 blocks since creation, need 100");
    EXPECT_EQ(outcome(tx, context(std::nullopt)),
              "coinbase output is immature: only 0 blocks since creation, need 100");

    // A valid signature by a key that does not own the output.
    chain.outputs[{filled(1), 0}].pubkey_hash = bob.pubkey_hash();
    EXPECT_EQ(outcome(tx, context()), "signature verification failed");
}

TEST_F(ValidationTest, FeeRateRoundsUp) {
    // At 14,584 bytes, a fee of 14,584 is exactly 1 per byte, and one unit more already counts as
    // 2. Each fee must pass at its own rate and fail at the next, where the message names the rate
    // that was reached.
    for (auto [fee, rate] : {std::pair{14'584ULL, 1ULL}, {14'585ULL, 2ULL}}) {
        Transaction tx = transfer(fee);
        sign(tx, alice);
        ASSERT_EQ(tx.canonical_size(), 14'584u);  // two standard inputs and one output
        EXPECT_EQ(outcome(tx, context(300, rate)), "fee " + std::to_string(fee));
        EXPECT_EQ(outcome(tx, context(300, rate + 1)),
                  "fee too low: " + std::to_string(rate) + " sat/byte");
    }
}

TEST_F(ValidationTest, SplitPassesReportTheFirstFailureOfTheFullOrder) {
    // A bad signature (a later stateless rule) and a wrong nonce (an earlier stateful rule).
    Transaction tx = transfer();
    tx.nonce = 9;
    sign(tx, alice);
    // The bit is flipped after signing, so the nonce is covered by the signature and only input 1
    // is damaged.
    tx.inputs[1].signature.bytes[10] ^= 1;
    // The stateless pass records its failure in the result instead of ending validation.
    // check_stateful takes that result and can still report a rule that comes earlier in the full
    // order, here the nonce.
    StatelessResult stateless = check_stateless(NetworkKind::devnet, tx);
    ASSERT_TRUE(stateless.failure.has_value());
    EXPECT_EQ(check_stateful(context(), tx, stateless).error().message(),
              "invalid nonce: expected 5, got 9");

    // With the nonce right, the lookup of input 0 runs and passes, then input 1's signature
    // fails before its own lookup (its outpoint is missing too).
    tx.nonce = 5;
    // Signing again replaces both signatures, which also removes the bit flipped above.
    sign(tx, alice);
    tx.inputs[1].prev_output_index = 8;
    tx.inputs[1].signature.bytes[10] ^= 1;
    EXPECT_EQ(outcome(tx, context()), "crypto error: signature verification failed");
    // A missing first input is found before the second input's signature is looked at.
    tx.inputs[0].prev_output_index = 8;
    EXPECT_EQ(outcome(tx, context()), "crypto error: signature verification failed");

    // A lock time comes before the single-signer rule.
    Transaction locked = transfer();
    locked.locktime = 301;
    locked.inputs[1].pubkey = bob.public_key();
    EXPECT_EQ(outcome(locked, context()),
              "transaction locktime 301 not yet reached (context: block-height locktime, current "
              "height: 300)");
}

TEST_F(ValidationTest, StorageFailuresPassThrough) {
    Transaction tx = transfer();
    sign(tx, alice);
    // The transaction is valid, so the error can come only from the chain lookups. Its text keeps
    // the prefix of each layer it passed through.
    chain.failing = true;
    EXPECT_EQ(outcome(tx, context()), "storage error: database error: disk");
}

// Adds a transfer with one confidential output to the base fixture. The output's commitment and
// proof come from a stored vector, so its blinding is unknown here and the balance commitment has
// to be computed from the commitments alone.
class ConfidentialValidationTest : public ValidationTest {
  protected:
    struct ValidProof {
        std::uint64_t value;
        crypto::confidential::Commitment commitment;
        std::vector<std::uint8_t> record;
    };

    static ValidProof single_value_proof() {
        auto vectors = talyx::testing::load_vectors("rangeproof.json");
        for (const auto& entry : vectors["valid"]) {
            // Only a vector with a single value fits, because the transfer has one confidential
            // output and its plain input must have the same value.
            if (entry["name"] == "m1_value_2") {
                ValidProof proof;
                proof.value = std::stoull(entry["values"][0].get<std::string>());
                auto commitment = talyx::testing::hex_bytes(entry["commitments"][0]);
                std::copy(commitment.begin(), commitment.end(), proof.commitment.begin());
                // The writer fills proof.record with the proof as a byte string followed by the
                // varint 1, the form that the output carries as its range proof bytes.
                primitives::record::Writer out(proof.record);
                out.byte_string(talyx::testing::hex_bytes(entry["proof"]));
                out.varint(1);
                return proof;
            }
        }
        // ADD_FAILURE lets the function go on to return a value; the fatal gtest macros return
        // void and would not compile here.
        ADD_FAILURE() << "no single-value proof in the vectors";
        return {};
    }

    // Spends alice's plain output of `value` into one confidential output.
    Transaction confidential_transfer(const ValidProof& proof) {
        // The input is worth exactly the value behind the commitment, so the value terms cancel
        // and only the blinding term is left to balance.
        chain.outputs[{filled(3), 0}] = SpentOutput{proof.value, alice.pubkey_hash(), 10, false};
        Transaction tx;
        tx.version = 2;
        tx.tx_type = TxType::confidential_transfer;
        tx.nonce = 5;
        tx.inputs = {TxInput{filled(3), 0, {}, alice.public_key()}};
        tx.confidential_outputs = {primitives::ConfidentialTxOutput{proof.commitment, proof.record,
                                                                    bob.pubkey_hash().bytes}};
        // in·H − (in·H + r·G) = −r·G balances the hidden blinding.
        std::array<std::uint8_t, 32> zero{};
        auto plain = crypto::confidential::commit(proof.value,
                                                  crypto::confidential::scalar_from_bytes(zero));
        tx.balance_commitment =
            crypto::confidential::subtract_commitments(plain, proof.commitment).value();
        return tx;
    }
};

TEST_F(ConfidentialValidationTest, ProofsAndBalance) {
    ValidProof proof = single_value_proof();
    struct Case {
        std::string name;
        std::function<void(Transaction&)> change;
        std::string expected;
    };
    const std::string prefix = "confidential transaction error: ";
    // The size limit is tested one byte over, at 16,385, and is reported before any decoding.
    // Cutting the record to 10 bytes stays within the limit and fails in decoding instead. Filling
    // the balance commitment with zeros encodes the identity, which removes the term that cancels
    // the blinding.
    const Case cases[] = {
        {"valid", [](Transaction&) {}, "fee " + std::to_string(proof.value)},
        // No dust or output rules: a plain output of 1 is allowed.
        {"plain dust output",
         [&](Transaction& tx) { tx.outputs.push_back(TxOutput{Amount::unchecked(1), {}}); },
         "fee " + std::to_string(proof.value - 1)},
        {"no confidential outputs", [](Transaction& tx) { tx.confidential_outputs.clear(); },
         prefix + "confidential transaction has no confidential outputs"},
        {"no balance commitment", [](Transaction& tx) { tx.balance_commitment.reset(); },
         prefix + "confidential transaction missing balance commitment"},
        {"oversized proof",
         [](Transaction& tx) { tx.confidential_outputs[0].range_proof_bytes.resize(16'385); },
         prefix + "output 0: range proof exceeds maximum size (16385 > 16384)"},
        {"undecodable proof",
         [](Transaction& tx) { tx.confidential_outputs[0].range_proof_bytes.resize(10); },
         prefix + "output 0: range proof deserialization failed: range proof verification failed"},
        {"proof of another commitment",
         [&](Transaction& tx) {
             // The intact copy goes to index 1, so the message has to name output 0, the one whose
             // commitment was changed.
             auto second = tx.confidential_outputs[0];
             tx.confidential_outputs[0].commitment[0] ^= 1;
             tx.confidential_outputs.push_back(second);
         },
         prefix + "output 0: range proof verification failed"},
        {"unbalanced", [](Transaction& tx) { tx.balance_commitment->fill(0); },
         prefix + "balance check failed: inputs \u2260 outputs + balance_commitment"},
    };
    for (const auto& c : cases) {
        Transaction tx = confidential_transfer(proof);
        c.change(tx);
        // Signing follows the change, so the signatures are valid and each expected error comes
        // from the confidential rules.
        sign(tx, alice);
        EXPECT_EQ(outcome(tx, context()), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace talyx::consensus::validation
