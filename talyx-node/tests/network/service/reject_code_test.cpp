/*
 * Checks which reject code answers a refused transaction or block. A table pairs each NodeError
 * with two expected codes, because one refusal can be answered differently on the two paths, and a
 * loop passes every row through both tx_reject_code and block_reject_code. A second, smaller table
 * uses payloads that contain misleading words, to show that the code comes from the kind of error
 * and not from its text. The errors are built by hand, so no node, peer or chain is needed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/node/network/reject_code.hpp>
#include <talyx/node/node_error.hpp>

namespace talyx::node::network {
namespace {

namespace validation = consensus::validation_error;
namespace mempool = mempool_error;

// One refusal and the code expected from each path. The tables fill it by position: refusal,
// transaction code, block code. Both codes have the same type, so a row with them swapped still
// compiles and shows up only as a failing test.
struct Case {
    NodeError refusal;
    RejectCode tx;
    RejectCode block;
};

// Short name for the code of a refusal that has no more specific one on that path, so that the
// exceptions stand out in the tables.
constexpr RejectCode kInvalid = RejectCode::invalid;

// Every variant that a transaction or block refusal can carry, and the code each path sends.
std::vector<Case> refusals() {
    // Fee and dust codes belong to the transaction path alone: DustOutput{5, 546} is dust for a
    // transaction but invalid for a block. The reverse holds for AlreadyStored and
    // DuplicateTransaction, which are duplicate only for a block, and for HashMismatch, which is
    // checkpoint only for a block. DuplicateInput is duplicate on both paths, while the mempool's
    // AlreadyInMempool and Duplicate are invalid on both. FeeTooLow and DustOutput exist as
    // validation and as mempool errors, and both forms must give the same codes.
    return {
        {consensus::ValidationError(validation::CoinbaseNotAllowed{}), kInvalid, kInvalid},
        {consensus::ValidationError(validation::NoInputs{}), kInvalid, kInvalid},
        {consensus::ValidationError(validation::NoOutputs{}), kInvalid, kInvalid},
        {consensus::ValidationError(validation::DustOutput{5, 546}), RejectCode::dust, kInvalid},
        {consensus::ValidationError(validation::InvalidNonce{1, 2}), kInvalid, kInvalid},
        {consensus::ValidationError(validation::InputNotFound{"ab:0"}), kInvalid, kInvalid},
        {consensus::ValidationError(validation::InsufficientValue{}), RejectCode::insufficient_fee,
         kInvalid},
        {consensus::ValidationError(validation::FeeTooLow{0}), RejectCode::insufficient_fee,
         kInvalid},
        {consensus::ValidationError(validation::LocktimeNotReached{10, "height 3"}), kInvalid,
         kInvalid},
        {consensus::ValidationError(validation::LocktimePending{10, 3}), kInvalid, kInvalid},
        {consensus::ValidationError(validation::CoinbaseLocktimeNonZero{4}), kInvalid, kInvalid},
        {consensus::ValidationError(validation::InvalidSignature{}), kInvalid, kInvalid},
        {consensus::ValidationError(
             primitives::PrimitivesError(primitives::primitives_error::Overflow{})),
         kInvalid, kInvalid},
        {consensus::ValidationError(
             primitives::ProtocolError(primitives::protocol_error::InvalidTransaction{"bad"})),
         kInvalid, kInvalid},
        {consensus::ValidationError(validation::Storage{runtime::RenderedError{"gone", "Gone"}}),
         kInvalid, kInvalid},
        {consensus::ValidationError(crypto::CryptoError(crypto::crypto_error::InvalidPublicKey{})),
         kInvalid, kInvalid},
        {consensus::ValidationError(validation::CoinbaseImmature{3, 100}), kInvalid, kInvalid},
        {consensus::ValidationError(validation::DuplicateInput{primitives::Hash256{}, 0}),
         RejectCode::duplicate, RejectCode::duplicate},
        {consensus::ValidationError(validation::ConfidentialTx{"output 0: range proof"}), kInvalid,
         kInvalid},

        {MempoolError(mempool::TransactionTooLarge{200'000, 100'000}), kInvalid, kInvalid},
        {MempoolError(mempool::TooLarge{10, 5}), kInvalid, kInvalid},
        {MempoolError(mempool::TooManyTransactions{10, 5}), kInvalid, kInvalid},
        {MempoolError(mempool::AlreadyInMempool{}), kInvalid, kInvalid},
        {MempoolError(mempool::Duplicate{}), kInvalid, kInvalid},
        {MempoolError(mempool::FeeTooLow{1, 2}), RejectCode::insufficient_fee, kInvalid},
        {MempoolError(mempool::InsufficientFeeForReplacement{10, 11}), RejectCode::insufficient_fee,
         kInvalid},
        {MempoolError(mempool::DustOutput{5}), RejectCode::dust, kInvalid},
        {MempoolError(mempool::TooManyAncestors{26}), kInvalid, kInvalid},
        {MempoolError(mempool::NotFound{}), kInvalid, kInvalid},
        {MempoolError(mempool::Persistence{"disk full"}), kInvalid, kInvalid},

        {block_not_found("height overflow"), kInvalid, kInvalid},
        {node_error::AlreadyStored{}, kInvalid, RejectCode::duplicate},
        {StateError(state_error::GenesisNotInitialized{}), kInvalid, kInvalid},
        {StorageError(storage_error::Database{"io"}), kInvalid, kInvalid},
        {primitives::ProtocolError(primitives::protocol_error::Deserialization{"short"}), kInvalid,
         kInvalid},
        {ForkError(fork_error::OrphanPoolFull{}), kInvalid, kInvalid},
        {ForkError(fork_error::TooManyOrphansFromPeer{"PeerId(1)", 101, 100}), kInvalid, kInvalid},
        {ForkError(fork_error::OrphanProofOfWorkInvalid{}), kInvalid, kInvalid},
        {ForkError(fork_error::OrphanTargetTooEasy{1, 2}), kInvalid, kInvalid},
        {ReorgError(reorg_error::ForkPointNotFound{}), kInvalid, kInvalid},
        {consensus::ConsensusError(consensus::consensus_error::InvalidBlock{"bad merkle root"}),
         kInvalid, kInvalid},
        {consensus::ConsensusError(consensus::consensus_error::InvalidBlockHeader{"bad bits"}),
         kInvalid, kInvalid},
        {consensus::ConsensusError(consensus::consensus_error::DuplicateTransaction{}), kInvalid,
         RejectCode::duplicate},
        {CheckpointError(checkpoint_error::HashMismatch{0, "ab", "cd"}), kInvalid,
         RejectCode::checkpoint},
        {node_error::ReorgTooDeep{120, 100}, kInvalid, kInvalid},
        {node_error::TooManyForksAtHeight{5, 11, 10}, kInvalid, kInvalid},
    };
}

// The table is written by hand, so a new variant is covered only once it has a row there.
TEST(RejectCode, EveryRefusalVariantHasTheCodeOfItsPath) {
    // The returned vector lives until the loop ends, so the reference to each row stays valid.
    for (const Case& c : refusals()) {
        // All rows fail at the same two lines, so the trace adds the message that tells which row
        // it was. EXPECT lets the loop go on, and one run reports every wrong row.
        SCOPED_TRACE(c.refusal.message());
        EXPECT_EQ(tx_reject_code(c.refusal), c.tx);
        // Asked for every row, even for a mempool refusal, so the block path must have an answer
        // for each kind of error.
        EXPECT_EQ(block_reject_code(c.refusal), c.block);
    }
}

// The code follows the kind of refusal, never words that its payload happens to contain.
TEST(RejectCode, WordsInAPayloadDoNotChooseTheCode) {
    // Each payload holds a word that a search of the text could mistake for a kind: "duplicate",
    // "fee" inside 00fee1, and "checkpoint". A lookup by words would answer the second row with
    // insufficient_fee, yet all three must be invalid on both paths.
    const Case cases[] = {
        {consensus::ConsensusError(
             consensus::consensus_error::InvalidBlock{"duplicate of a rule text"}),
         kInvalid, kInvalid},
        // A txid whose hex digits spell "fee".
        {consensus::ValidationError(validation::InputNotFound{"00fee1:0"}), kInvalid, kInvalid},
        {MempoolError(mempool::Persistence{"checkpoint of a non-standard file"}), kInvalid,
         kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal.message());
        EXPECT_EQ(tx_reject_code(c.refusal), c.tx);
        EXPECT_EQ(block_reject_code(c.refusal), c.block);
    }
}

}  // namespace
}  // namespace talyx::node::network
