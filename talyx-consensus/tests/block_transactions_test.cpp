/*
 * Tests how a block's transactions are checked against a chain: an accepted block comes back as
 * the outputs it spends and creates and the nonces it writes, a refused one as the first error.
 * The fixture holds a fake chain and two keys, and builds signed transfers for
 * check_block_transactions. Later tests also hand in a BlockSignatures, filled beforehand or by
 * helper threads during the checks, and require the same outcome as the plain call. That object
 * must outlive both the checks and the helpers.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/consensus/block_signatures.hpp>
#include <talyx/consensus/block_transactions.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/crypto/key_pair.hpp>

#include "fake_chain_view.hpp"

namespace talyx::consensus {
namespace {

using primitives::Amount;
using primitives::Block;
using primitives::Hash256;
using primitives::NetworkKind;
using primitives::Transaction;
using primitives::TxInput;
using primitives::TxOutput;
using primitives::TxType;
using testing::FakeChain;
using testing::filled;
using testing::key;
using validation::SpentOutput;

// The height the test blocks are checked at. It sets the reward, 4,999,500,022 here, and is the
// nonce of each coinbase.
constexpr std::uint32_t kConnectHeight = 10;

std::uint64_t reward() {
    return block_reward(kConnectHeight).units();
}

// Alice owns two outputs on the chain, of 10,000 and 20,000, and has sent 4 transactions.
class BlockTransactionsTest : public ::testing::Test {
  protected:
    // Members are initialised before this body runs, so alice's key is ready. An output is keyed
    // by txid and index, and holds its value, owner, height and whether a coinbase made it.
    BlockTransactionsTest() {
        chain.outputs[{filled(1), 0}] = SpentOutput{10'000, alice.pubkey_hash(), 3, false};
        chain.outputs[{filled(2), 1}] = SpentOutput{20'000, alice.pubkey_hash(), 4, true};
        chain.nonces[alice.pubkey_hash()] = 4;
    }

    // The amount goes in unchecked, so tests can also build a coinbase that pays too much.
    static Transaction coinbase(std::uint64_t value) {
        Transaction tx;
        tx.version = 1;
        tx.tx_type = TxType::coinbase;
        tx.nonce = kConnectHeight;
        tx.outputs.push_back(TxOutput{Amount::unchecked(value), filled(0xc0)});
        return tx;
    }

    // Spends the outpoint with the owner's key to one output for bob.
    Transaction spend(const crypto::KeyPair& signer, const Hash256& txid, std::uint32_t index,
                      std::uint64_t value, std::uint64_t nonce = 5) const {
        Transaction tx;
        tx.version = 1;
        tx.tx_type = TxType::transfer;
        tx.nonce = nonce;
        // The signature starts empty because the hash to sign is worked out from the rest of the
        // transaction. The key is the signer's even when someone else owns the output, which the
        // cases with another account's key rely on.
        tx.inputs.push_back(TxInput{txid, index, {}, signer.public_key()});
        tx.outputs.push_back(TxOutput{Amount::unchecked(value), bob.pubkey_hash()});
        // The tests check blocks with this same network kind, so the signature covers the hash
        // that the checks expect.
        Hash256 signing_hash = tx.signing_hash(NetworkKind::devnet);
        tx.inputs[0].signature = signer.sign(signing_hash.bytes).value();
        return tx;
    }

    static std::vector<Hash256> txids_of(const Block& block) {
        std::vector<Hash256> txids;
        txids.reserve(block.transactions.size());
        for (const auto& tx : block.transactions) {
            txids.push_back(tx.txid());
        }
        return txids;
    }

    // A coinbase, a transfer with a forged signature, then a good transfer.
    Block forged_before_a_valid_transfer() const {
        Transaction forged = spend(alice, filled(1), 0, 9'000);
        // Flipping one bit after signing leaves the input, key and amounts intact, so only the
        // signature can be refused.
        forged.inputs[0].signature.bytes[7] ^= 1;
        Block block;
        block.transactions = {coinbase(reward()), forged, spend(alice, filled(2), 1, 19'000, 6)};
        return block;
    }

    // Runs the plain path: no BlockSignatures is passed, so the checks verify signatures
    // themselves, in block order. The txids are taken from the finished block and so match it.
    std::expected<BlockEffects, ConsensusError> check(std::vector<Transaction> transactions) const {
        Block block;
        block.transactions = std::move(transactions);
        return check_block_transactions(chain, NetworkKind::devnet, block, txids_of(block),
                                        kConnectHeight);
    }

    crypto::KeyPair alice = key(1);
    crypto::KeyPair bob = key(2);
    FakeChain chain;
};

TEST_F(BlockTransactionsTest, AValidBlockComesBackAsItsChanges) {
    // The fee is 10,000 - 9,000 = 1,000 here and 20,000 - 19,500 = 500 for the second. The
    // second's nonce of 9 leaves a gap after this one's 5, and the block is still accepted.
    Transaction first = spend(alice, filled(1), 0, 9'000);
    Transaction second = spend(alice, filled(2), 1, 19'500, 9);
    // The coinbase may collect the fees of 1,500 on top of the reward.
    Transaction paying = coinbase(reward() + 1'500);
    auto effects = check({paying, first, second});
    ASSERT_TRUE(effects) << effects.error().message();
    EXPECT_EQ(effects->total_fees, 1'500u);
    ASSERT_EQ(effects->transactions.size(), 3u);

    // Effects keep the order of the block, so entry 0 is the coinbase, which spends nothing and
    // writes no nonce.
    const TransactionEffects& base = effects->transactions[0];
    EXPECT_TRUE(base.spent.empty());
    EXPECT_FALSE(base.nonce.has_value());
    ASSERT_EQ(base.created.size(), 1u);
    EXPECT_EQ(base.created[0].txid, paying.txid());
    EXPECT_EQ(base.created[0].value, reward() + 1'500);
    EXPECT_TRUE(base.created[0].is_coinbase);

    const TransactionEffects& spent = effects->transactions[2];
    ASSERT_EQ(spent.spent.size(), 1u);
    EXPECT_EQ(spent.spent[0].txid, filled(2));
    EXPECT_EQ(spent.spent[0].index, 1u);
    EXPECT_EQ(spent.spent[0].output.value, 20'000u);
    EXPECT_EQ(spent.spent[0].output.height, 4u);
    EXPECT_TRUE(spent.spent[0].output.is_coinbase);
    // The nonce is written one past the transaction's own, with the chain's as it was before the
    // block: nonce order is the pool's rule, not the block's.
    ASSERT_TRUE(spent.nonce.has_value());
    EXPECT_EQ(spent.nonce->account, alice.pubkey_hash());
    // The first transfer, also from alice, would write 6, yet the previous value is still the
    // chain's 4.
    EXPECT_EQ(spent.nonce->previous, 4u);
    EXPECT_EQ(spent.nonce->next, 10u);
    ASSERT_EQ(spent.created.size(), 1u);
    EXPECT_EQ(spent.created[0].txid, second.txid());
    EXPECT_EQ(spent.created[0].pubkey_hash, bob.pubkey_hash());
    EXPECT_FALSE(spent.created[0].is_coinbase);
}

// With no stored nonce the previous value reads as 0. The transfer's nonce of 5 is still accepted
// and writes 6.
TEST_F(BlockTransactionsTest, AnAccountWithoutNonceStartsFromZero) {
    chain.nonces.clear();
    auto effects = check({coinbase(reward()), spend(alice, filled(1), 0, 9'000)});
    ASSERT_TRUE(effects) << effects.error().message();
    EXPECT_EQ(effects->transactions[1].nonce->previous, 0u);
    EXPECT_EQ(effects->transactions[1].nonce->next, 6u);
}

// Each case breaks one rule; the pool's rules (dust, fee rate, nonce order) are not among them.
TEST_F(BlockTransactionsTest, ReportsTheFirstBrokenRule) {
    // Built once, so that the case spending its output and the expected message share one txid.
    Transaction created = spend(alice, filled(1), 0, 9'000);
    struct Case {
        std::string name;
        // A function, so a case builds and signs its transactions only when the loop reaches it.
        // The locals it captures by reference outlive that loop.
        std::function<std::vector<Transaction>()> transactions;
        std::string error;
    };
    // The overpaying coinbase asks for 4,999,500,022 + 1,001 = 4,999,501,023, one more than the
    // reward plus the 1,000 fee. A nonce of ~0 is refused because the value to write is one past
    // it, which would wrap to 0.
    const std::vector<Case> cases{
        {"double spend within the block",
         [&] {
             // The second transfer differs in value and nonce but names the same output, so the
             // repeated output is what gets caught, not a repeated transaction.
             return std::vector{coinbase(reward()), spend(alice, filled(1), 0, 9'000),
                                spend(alice, filled(1), 0, 8'000, 6)};
         },
         "invalid block: intra-block double-spend detected"},
        {"output unknown to the chain",
         [&] { return std::vector{coinbase(reward()), spend(alice, filled(9), 0, 1)}; },
         "invalid block: input not found: " + filled(9).to_hex() + ":0"},
        {"output created earlier in the block",
         [&] { return std::vector{coinbase(reward()), created, spend(bob, created.txid(), 0, 1)}; },
         "invalid block: input not found: " + created.txid().to_hex() + ":0"},
        {"another key's output",
         [&] { return std::vector{coinbase(reward()), spend(bob, filled(1), 0, 9'000)}; },
         "invalid block: signature verification failed"},
        {"bad signature",
         [&] {
             Transaction tx = spend(alice, filled(1), 0, 9'000);
             tx.inputs[0].signature.bytes[100] ^= 1;
             return std::vector{coinbase(reward()), tx};
         },
         "invalid block: signature verification failed"},
        {"outputs above inputs",
         [&] { return std::vector{coinbase(reward()), spend(alice, filled(1), 0, 10'001)}; },
         "invalid block: transaction outputs (10001) exceed inputs (10000)"},
        {"no inputs",
         [&] {
             // Sending 0 keeps the outputs from exceeding the inputs once those are gone, so the
             // missing inputs are the rule that breaks.
             Transaction tx = spend(alice, filled(1), 0, 0);
             tx.inputs.clear();
             return std::vector{coinbase(reward()), tx};
         },
         "invalid block: transaction has no inputs"},
        {"nonce overflow",
         [&] { return std::vector{coinbase(reward()), spend(alice, filled(1), 0, 9'000, ~0ULL)}; },
         "invalid block: nonce overflow"},
        {"coinbase over reward and fees",
         [&] { return std::vector{coinbase(reward() + 1'001), spend(alice, filled(1), 0, 9'000)}; },
         "invalid block: coinbase value 4999501023 exceeds reward 4999500022 + fees 1000 = "
         "4999501022 at height 10 (overpay: 1 sat)"},
        {"coinbase outputs above the supply",
         [&] {
             // One output at the maximum is in range by itself. Two add up to
             // 4,200,000,000,000,000, twice the limit, so the sum is what fails.
             Transaction tx = coinbase(Amount::kMaxSupply);
             tx.outputs.push_back(tx.outputs.front());
             return std::vector{tx};
         },
         "invalid block: coinbase output value error: primitives error: invalid amount: exceeds "
         "maximum supply: 4200000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto effects = check(c.transactions());
        ASSERT_FALSE(effects);
        EXPECT_EQ(effects.error().message(), c.error);
        EXPECT_TRUE(effects.error().is<consensus_error::InvalidBlock>());
    }
}

// Runs the jobs on this many threads of its own, each taking the next job left.
ParallelFor on_threads(std::size_t threads) {
    return [threads](std::size_t count, const std::function<void(std::size_t)>& job) {
        std::atomic<std::size_t> next = 0;
        // Declared after the counter, so the threads are joined before it goes away, and the call
        // returns only when the jobs are done.
        std::vector<std::jthread> workers;
        for (std::size_t t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                // The atomic increment gives each index to one thread, and a thread that draws a
                // number at or past count stops. With 6 jobs and 8 threads, at least two run
                // nothing.
                for (std::size_t i = next++; i < count; i = next++) {
                    job(i);
                }
            });
        }
    };
}

TEST_F(BlockTransactionsTest, SignaturesVerifiedAheadReportWhatTheOneByOneOrderReports) {
    // These transfers spend txids filled with 20 to 25, apart from the fixture's 1 and 2 and from
    // the unknown 0x99.
    constexpr std::uint8_t kFirstOutput = 20;
    constexpr std::size_t kTransfers = 6;
    for (std::uint8_t i = 0; i < kTransfers; ++i) {
        chain.outputs[{filled(kFirstOutput + i), 0}] =
            SpentOutput{10'000, alice.pubkey_hash(), 3, false};
    }
    // A block of transfers with the given ones (counted from 1, after the coinbase) broken.
    auto block_with = [&](std::vector<std::size_t> bad_signatures,
                          std::vector<std::size_t> unknown_inputs) {
        std::vector<Transaction> transactions{coinbase(reward())};
        for (std::size_t i = 1; i <= kTransfers; ++i) {
            auto output = static_cast<std::uint8_t>(kFirstOutput + i - 1);
            if (std::ranges::find(unknown_inputs, i) != unknown_inputs.end()) {
                output = 0x99;
            }
            // Signed for whichever output it names, so a transfer with an unknown input still has
            // a good signature and fails only at the lookup. Nonces run from 5 to 10.
            transactions.push_back(spend(alice, filled(output), 0, 9'000, 4 + i));
            if (std::ranges::find(bad_signatures, i) != bad_signatures.end()) {
                transactions.back().inputs[0].signature.bytes[7] ^= 1;
            }
        }
        Block block;
        block.transactions = std::move(transactions);
        return block;
    };
    const std::string bad_signature = "invalid block: signature verification failed";
    const std::string unknown = "invalid block: input not found: " + filled(0x99).to_hex() + ":0";
    struct Case {
        std::string name;
        Block block;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases{
        {"all good", block_with({}, {}), ""},
        {"bad signature in the first transfer", block_with({1}, {}), bad_signature},
        {"bad signature in a middle transfer", block_with({3}, {}), bad_signature},
        {"bad signature in the last transfer", block_with({kTransfers}, {}), bad_signature},
        {"unknown input before a bad signature", block_with({4}, {2}), unknown},
        {"bad signature before an unknown input", block_with({2}, {4}), bad_signature},
        {"two bad signatures", block_with({2, 5}, {}), bad_signature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Hash256> txids = txids_of(c.block);
        auto one_by_one =
            check_block_transactions(chain, NetworkKind::devnet, c.block, txids, kConnectHeight);
        ASSERT_EQ(one_by_one.has_value(), c.error.empty());
        if (!one_by_one) {
            EXPECT_EQ(one_by_one.error().message(), c.error);
        }
        for (std::size_t threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(threads);
            auto signatures =
                BlockSignatures::verify(NetworkKind::devnet, c.block, on_threads(threads), {});
            // Verifying ahead is given no chain, so a transfer with an unknown input is counted
            // too, which makes 6 in every case. The coinbase is not counted.
            EXPECT_EQ(signatures.checked(), kTransfers);
            auto ahead = check_block_transactions(chain, NetworkKind::devnet, c.block, txids,
                                                  kConnectHeight, &signatures);
            ASSERT_EQ(ahead.has_value(), one_by_one.has_value());
            if (ahead) {
                EXPECT_EQ(ahead->total_fees, one_by_one->total_fees);
                EXPECT_EQ(ahead->transactions.size(), one_by_one->transactions.size());
            } else {
                // Although the verdicts are already known, the earliest fault in block order must
                // win: a bad signature in transfer 4 must not hide the unknown input in transfer
                // 2.
                EXPECT_EQ(ahead.error().message(), one_by_one.error().message());
            }
        }
    }
}

// Verdicts found while the chain checks run: by helper threads working from the front, and by
// the checks themselves for the ones no helper has taken.
TEST_F(BlockTransactionsTest, SignaturesFoundAlongsideTheChecksReportWhatTheOneByOneOrderReports) {
    constexpr std::uint8_t kFirstOutput = 40;
    constexpr std::size_t kTransfers = 8;
    for (std::uint8_t i = 0; i < kTransfers; ++i) {
        chain.outputs[{filled(kFirstOutput + i), 0}] =
            SpentOutput{10'000, alice.pubkey_hash(), 3, false};
    }
    // Signed once and then copied for each case. The coinbase sits at index 0, so a transfer's
    // position is also its index.
    std::vector<Transaction> good{coinbase(reward())};
    for (std::size_t i = 1; i <= kTransfers; ++i) {
        good.push_back(
            spend(alice, filled(static_cast<std::uint8_t>(kFirstOutput + i - 1)), 0, 9'000, 4 + i));
    }
    // The good transfers with these positions' signatures broken and that one's input unknown.
    auto broken = [&](std::vector<std::size_t> bad_signatures, std::size_t unknown_input = 0) {
        Block block;
        block.transactions = good;
        for (std::size_t position : bad_signatures) {
            block.transactions[position].inputs[0].signature.bytes[3] ^= 1;
        }
        // 0 can stand for no unknown input because position 0 is the coinbase.
        if (unknown_input != 0) {
            // Replaces the whole transfer with a freshly signed one, so naming the same position
            // in both arguments would undo its broken signature.
            block.transactions[unknown_input] = spend(alice, filled(0x98), 0, 9'000, 4);
        }
        return block;
    };
    // A good signature by a key that does not own the spent output.
    Block stolen = broken({6});
    // Output 42 is the one transfer 3 spent before, so nothing is spent twice. Bob's signature
    // fits his own key, but alice owns the output, so the block fails here, ahead of the broken
    // signature at 6.
    stolen.transactions[3] = spend(bob, filled(kFirstOutput + 2), 0, 9'000, 7);
    const std::vector<std::pair<std::string, Block>> cases{
        {"all good", broken({})},
        {"first", broken({1})},
        {"middle", broken({4})},
        {"last", broken({kTransfers})},
        {"two", broken({3, 6})},
        {"unknown input before a bad signature", broken({5}, 2)},
        {"bad signature before an unknown input", broken({2}, 5)},
        {"another account's key before a bad signature", stolen},
    };
    for (const auto& [name, block] : cases) {
        SCOPED_TRACE(name);
        const std::vector<Hash256> txids = txids_of(block);
        auto one_by_one =
            check_block_transactions(chain, NetworkKind::devnet, block, txids, kConnectHeight);
        for (std::size_t helpers : {0u, 1u, 7u}) {
            SCOPED_TRACE(helpers);
            BlockSignatures signatures(NetworkKind::devnet, block, {});
            // Declared after signatures, so a failed assertion that returns early still joins the
            // helpers before the object they use is destroyed.
            std::vector<std::jthread> workers;
            for (std::size_t t = 0; t < helpers; ++t) {
                workers.emplace_back([&signatures] { signatures.work(); });
            }
            auto alongside = check_block_transactions(chain, NetworkKind::devnet, block, txids,
                                                      kConnectHeight, &signatures);
            // Gives up the verdicts no one has taken, so after a refusal the helpers need not work
            // through the rest of the block.
            signatures.abandon();
            ASSERT_EQ(alongside.has_value(), one_by_one.has_value());
            if (!alongside) {
                EXPECT_EQ(alongside.error().message(), one_by_one.error().message());
            }
            // Clearing joins the threads. Before that a helper could still be adding to the count.
            workers.clear();
            // After a refusal the count depends on how far the helpers got, so only its ceiling is
            // fixed. An accepted block needed all 8 verdicts, and a higher count would mean that
            // one was worked out twice.
            EXPECT_LE(signatures.checked(), kTransfers);
            if (one_by_one) {
                EXPECT_EQ(signatures.checked(), kTransfers);
            }
        }
    }
}

// With no helper, a verdict is found only when the checks ask for it: a block refused early
// costs no later signature check, and an abandoned verdict is never found.
TEST_F(BlockTransactionsTest, AVerdictNoOneAskedForIsNeverFound) {
    const Block block = forged_before_a_valid_transfer();
    const std::vector<Hash256> txids = txids_of(block);
    BlockSignatures signatures(NetworkKind::devnet, block, {});
    auto refused = check_block_transactions(chain, NetworkKind::devnet, block, txids,
                                            kConnectHeight, &signatures);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid block: signature verification failed");
    // The checks stopped at the forged transfer in position 1 and did not ask about position 2.
    EXPECT_EQ(signatures.checked(), 1u);
    signatures.abandon();
    // This signature is good and the key is alice's, so the false comes only from the verdict
    // having been abandoned.
    EXPECT_FALSE(signatures.signed_by(2, 0, alice.pubkey_hash())) << "abandoned unfound";
    signatures.work();
    EXPECT_EQ(signatures.checked(), 1u) << "nothing left to work on";
}

TEST_F(BlockTransactionsTest, AVouchedForTransactionIsNotVerifiedAgain) {
    const Block block = forged_before_a_valid_transfer();
    const std::vector<Hash256> txids = txids_of(block);
    // Vouching for the forged one shows that its verdict is read, not worked out again.
    auto vouched = BlockSignatures::verify(NetworkKind::devnet, block, on_threads(2),
                                           [](std::size_t position) { return position == 1; });
    // Position 1 was vouched for, so only the transfer at position 2 was verified.
    EXPECT_EQ(vouched.checked(), 1u);
    const Hash256 owner = alice.pubkey_hash();
    EXPECT_TRUE(vouched.signed_by(1, 0, owner));
    EXPECT_TRUE(vouched.signed_by(2, 0, owner));
    // A good signature is not enough: the key must also belong to the account asked about. The
    // lines after this one show that positions without an input answer false.
    EXPECT_FALSE(vouched.signed_by(2, 0, bob.pubkey_hash())) << "another account's key";
    EXPECT_FALSE(vouched.signed_by(0, 0, owner)) << "the coinbase has no inputs";
    EXPECT_FALSE(vouched.signed_by(3, 0, owner)) << "past the last transaction";
    EXPECT_FALSE(vouched.signed_by(1, 1, owner)) << "past the transaction's inputs";
    EXPECT_TRUE(check_block_transactions(chain, NetworkKind::devnet, block, txids, kConnectHeight,
                                         &vouched));

    auto checked = BlockSignatures::verify(NetworkKind::devnet, block, on_threads(2), {});
    // With an empty vouching function both transfers are verified, and the forged one is refused
    // again.
    EXPECT_EQ(checked.checked(), 2u);
    EXPECT_FALSE(checked.signed_by(1, 0, owner));
    auto refused = check_block_transactions(chain, NetworkKind::devnet, block, txids,
                                            kConnectHeight, &checked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid block: signature verification failed");
}

TEST_F(BlockTransactionsTest, TxidsThatDoNotMatchTheTransactionsAreRefused) {
    Block block;
    block.transactions = {coinbase(reward()), spend(alice, filled(1), 0, 9'000)};
    // Holds the coinbase's txid only. The checks want one txid for each transaction, and this list
    // leaves the transfer without one.
    const std::vector<Hash256> one{block.transactions[0].txid()};
    auto effects = check_block_transactions(chain, NetworkKind::devnet, block, one, kConnectHeight);
    ASSERT_FALSE(effects);
    EXPECT_EQ(effects.error().message(), "invalid block: 1 txids given for 2 transactions");
}

// The block itself breaks no rule. The error has a kind other than InvalidBlock, so a caller can
// tell a failed read from a bad block.
TEST_F(BlockTransactionsTest, AFailedChainReadIsNotABrokenRule) {
    chain.failing = true;
    auto effects = check({coinbase(reward()), spend(alice, filled(1), 0, 9'000)});
    ASSERT_FALSE(effects);
    EXPECT_TRUE(effects.error().is<consensus_error::ChainView>());
    EXPECT_EQ(effects.error().message(), "chain view error: storage error: database error: disk");
}

}  // namespace
}  // namespace talyx::consensus
