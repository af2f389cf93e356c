/*
 * Tests the balance, nonce, unspent-output and history routes over HTTP against a devnet node kept
 * in a temporary directory. The fixture mines a short chain, shares the node with a test server
 * and keeps a handle to it. Tests can thus submit transactions or mine behind the server's back
 * and then compare the JSON replies with what the node holds. Once the node is shared, direct
 * access to it goes through testing::locked().
 */
#include "handlers/address.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/consensus/reward.hpp>
#include <talyx/testing/temp_dir.hpp>
#include <talyx/wallet/address.hpp>

#include "devnet_node.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc {
namespace {

using Json = nlohmann::ordered_json;
using node::testing::signed_transfer;
using node::testing::test_key;
using primitives::Amount;
using primitives::Hash256;
using primitives::Transaction;
using primitives::TxOutput;
using testing::HttpClient;
using testing::TestServer;

// No test spends from this account, so a bare hash without a key pair is enough.
const Hash256 kMiner{{9}};
constexpr std::uint64_t kToBob = 1'000'000;
constexpr std::uint64_t kFee = 10'000;

std::string address_of(const Hash256& account) {
    return wallet::address::format_address(account);
}

// The history entry of the transaction; null when it is not listed.
Json entry_of(const Json& history, const Transaction& tx) {
    for (const auto& entry : history["transactions"]) {
        if (entry["txid"] == tx.txid().to_hex()) {
            return entry;
        }
    }
    // Indexing the returned null by a key gives null again, so a missing entry shows up as a
    // failed comparison.
    return nullptr;
}

// Alice is paid the coinbase of block 1; blocks 2 to 6 pay the miner, so her coins are mature.
class AddressTest : public ::testing::Test {
  protected:
    AddressTest() {
        auto opened = testing::devnet_node(dir_.path(), 0);
        // The first transaction of the block is its coinbase; later tests need its txid and value.
        funding_ = testing::extend(opened, alice_.pubkey_hash()).transactions[0];
        // Five more blocks bring the tip to height 6, so the next block a test mines has height 7.
        for (int i = 0; i < 5; ++i) {
            testing::extend(opened, kMiner);
        }
        // The chain is complete before the node is handed over, so nothing above needs the lock.
        node_ = testing::share(std::move(opened));
        testing::ServerOptions options;
        handlers::add_address_handlers(options.handlers);
        options.services.node = node_;
        server_.emplace(std::move(options));
        client_.emplace(server_->port());
    }

    // A wrong status is recorded without ending the test, and the body is parsed either way, so
    // error replies have to be JSON as well.
    Json get(const std::string& target, unsigned status = 200) {
        auto reply = client_->request("GET", target);
        EXPECT_EQ(reply.status, status) << target << ": " << reply.body;
        EXPECT_EQ(reply.content_type, "application/json");
        return Json::parse(reply.body);
    }

    Json history(const Hash256& account) { return get("/address/" + address_of(account) + "/txs"); }

    // Read from the mined coinbase, so the expectations hold for whatever reward the chain pays.
    std::uint64_t reward() const { return funding_.outputs[0].value.units(); }

    // Alice pays Bob and keeps the change as her second output.
    Transaction pay_bob() const {
        // The outputs add up to the reward less kFee, and that difference is the fee. The last
        // argument is the nonce, one above the 0 of an account that has not spent yet.
        return signed_transfer(
            alice_, funding_.txid(), 0,
            {TxOutput{Amount::unchecked(kToBob), bob_.pubkey_hash()},
             TxOutput{Amount::unchecked(reward() - kToBob - kFee), alice_.pubkey_hash()}},
            1);
    }

    // Declared first and so destroyed last: the directory is removed only after the client, the
    // server and the node handle are gone.
    talyx::testing::TempDir dir_;
    crypto::KeyPair alice_ = test_key(1);
    crypto::KeyPair bob_ = test_key(2);
    Transaction funding_;
    node::NodeHandle node_;
    // Optional because the server can start only once the constructor has built the chain, and the
    // client needs the server's port.
    std::optional<TestServer> server_;
    std::optional<HttpClient> client_;
};

// An account the chain has never seen is answered with status 200, zeros and empty lists, not with
// an error. The history's limit of 50 is the one used when the query names none.
TEST_F(AddressTest, AnAccountWithoutHistory) {
    const auto address = address_of(Hash256{{42}});
    EXPECT_EQ(get("/balance/" + address), Json::parse(R"({"balance":0})"));
    EXPECT_EQ(get("/nonce/" + address), Json::parse(R"({"nonce":0})"));
    EXPECT_EQ(get("/utxos/" + address), Json::parse(R"({"utxos":[],"total_value":0,"count":0})"));
    EXPECT_EQ(get("/address/" + address + "/txs"),
              Json::parse(R"({"transactions":[],"count":0,"total":0,"limit":50,"offset":0})"));
}

// Every route reads the address text alike: both forms and either case of the hex digits name
// the account; anything else is refused before the node is read.
TEST_F(AddressTest, AddressTexts) {
    const auto full = address_of(alice_.pubkey_hash());
    // Three characters of prefix, 64 hex digits of the account and 8 of checksum make 75; the
    // first 67 alone are the short form.
    ASSERT_EQ(full.size(), 75u);
    auto upper_digits = full;
    // Starts after the prefix, which has to stay in lower case: the "TLZ" case below is refused.
    for (std::size_t i = 3; i < upper_digits.size(); ++i) {
        upper_digits[i] = static_cast<char>(std::toupper(upper_digits[i]));
    }
    auto other_checksum = full;
    // Picks a digit that differs from the present one whatever that is, so the checksum cannot
    // match by chance.
    other_checksum.back() = other_checksum.back() == '0' ? '1' : '0';
    struct Case {
        std::string text;
        unsigned status;
        std::string error;  // empty: the account's own answer
    };
    // Cut at 70 characters, the text keeps only 3 of the 8 checksum digits and is neither form.
    // The last text is 200 characters long and is refused with a message of its own.
    const std::vector<Case> cases = {
        {full, 200, ""},
        {full.substr(0, 67), 200, ""},
        {upper_digits, 200, ""},
        {other_checksum, 400, "Invalid address format"},
        {"TLZ" + full.substr(3), 400, "Invalid address format"},
        {full.substr(0, 70), 400, "Invalid address format"},
        {"tlz" + std::string(197, 'a'), 400, "invalid address"},
    };
    const std::vector<std::string> routes = {"/balance/", "/nonce/", "/utxos/", "/address/"};
    std::map<std::string, Json> answers;
    for (const auto& route : routes) {
        const auto suffix = route == "/address/" ? "/txs" : "";
        // The reply to the full form is the reference that the other accepted forms have to equal.
        answers[route] = get(route + full + suffix);
    }
    for (const auto& c : cases) {
        for (const auto& route : routes) {
            SCOPED_TRACE(route + c.text);
            const auto suffix = route == "/address/" ? "/txs" : "";
            auto answer = get(route + c.text + suffix, c.status);
            if (c.error.empty()) {
                EXPECT_EQ(answer, answers[route]);
            } else {
                EXPECT_EQ(answer, Json({{"error", c.error}}));
            }
        }
    }
}

TEST_F(AddressTest, BalanceAndUnspentOutputsOfACoinbase) {
    const auto address = address_of(alice_.pubkey_hash());
    EXPECT_EQ(get("/balance/" + address)["balance"], reward());
    const Json expected_row = {{"txid", funding_.txid().to_hex()},
                               {"output_index", 0},
                               {"value", reward()},
                               {"block_height", 1}};
    // With a single output, the total equals the reward and the count is 1.
    EXPECT_EQ(get("/utxos/" + address),
              Json({{"utxos", {expected_row}}, {"total_value", reward()}, {"count", 1}}));

    auto listed = history(alice_.pubkey_hash());
    ASSERT_EQ(listed["total"], 1);
    const auto& entry = listed["transactions"][0];
    EXPECT_EQ(entry["txid"], funding_.txid().to_hex());
    EXPECT_EQ(entry["block_height"], 1);
    // A coinbase spends nothing of the account's, so the change is the whole reward.
    EXPECT_EQ(entry["value_change"], reward());
    // Taken from the node itself, so the reply's time is checked against the stored block.
    auto block = testing::locked(node_)->get_block_by_height(1).value().value();
    EXPECT_EQ(entry["timestamp"], block.header.timestamp);
}

// The miner's five coinbases, paged.
TEST_F(AddressTest, HistoryPaging) {
    const auto base = "/address/" + address_of(kMiner) + "/txs";
    // The unpaged list is the reference from which each expected page is cut.
    const auto all = get(base)["transactions"];
    ASSERT_EQ(all.size(), 5u);
    struct Case {
        std::string query;
        std::uint64_t limit, offset;
        std::size_t first, count;
    };
    // The reply echoes the limit as applied, so 5000 comes back as 1000, but the offset as given,
    // even past the end. An offset of 2 with a limit of 2 gives entries 2 and 3; an offset of 4
    // leaves one and 5 leaves none. In the last case offset plus capped limit would wrap to 999 in
    // 64 bits, and the page still has to be empty.
    for (const auto& c : {Case{"", 50, 0, 0, 5}, Case{"?limit=5000", 1000, 0, 0, 5},
                          Case{"?limit=0", 0, 0, 0, 0}, Case{"?offset=2&limit=2", 2, 2, 2, 2},
                          Case{"?offset=4", 50, 4, 4, 1}, Case{"?offset=5", 50, 5, 0, 0},
                          Case{"?offset=18446744073709551615&limit=18446744073709551615", 1000,
                               UINT64_MAX, 0, 0}}) {
        SCOPED_TRACE(c.query);
        auto page = get(base + c.query);
        EXPECT_EQ(page["limit"], c.limit);
        EXPECT_EQ(page["offset"], c.offset);
        // The total counts the whole history, whatever page is asked for.
        EXPECT_EQ(page["total"], 5);
        EXPECT_EQ(page["count"], c.count);
        EXPECT_EQ(
            page["transactions"],
            Json(std::vector<Json>(all.begin() + static_cast<std::ptrdiff_t>(c.first),
                                   all.begin() + static_cast<std::ptrdiff_t>(c.first + c.count))));
    }
    // Confirmed entries stand in ascending txid order.
    for (std::size_t i = 1; i < all.size(); ++i) {
        // The txids are hex texts of equal length and case, so comparing text orders them as
        // bytes; the strict comparison also rules out an entry listed twice.
        EXPECT_LT(all[i - 1]["txid"].get<std::string>(), all[i]["txid"].get<std::string>());
    }
}

// A pending transfer lists without height or time; once mined, with its block's, and the same
// change. A pending spend of a pending output counts nothing until that output is confirmed.
TEST_F(AddressTest, PendingThenMined) {
    const Transaction payment = pay_bob();
    ASSERT_TRUE(testing::locked(node_)->submit_transaction(payment));
    const auto change = reward() - kToBob - kFee;
    // Alice spends the whole reward and gets the change back, so she loses what Bob receives plus
    // the fee: 1,000,000 + 10,000 = 1,010,000, written as a negative number.
    const Json pending_payment = {{"txid", payment.txid().to_hex()},
                                  {"block_height", nullptr},
                                  {"timestamp", nullptr},
                                  {"value_change", -static_cast<std::int64_t>(kToBob + kFee)}};
    auto listed = history(alice_.pubkey_hash());
    ASSERT_EQ(listed["total"], 2);
    EXPECT_EQ(listed["transactions"][0]["txid"], funding_.txid().to_hex());
    EXPECT_EQ(listed["transactions"][1], pending_payment);
    EXPECT_EQ(entry_of(history(bob_.pubkey_hash()), payment)["value_change"], kToBob);
    // A pending transfer does not move the reported nonce.
    EXPECT_EQ(get("/nonce/" + address_of(alice_.pubkey_hash()))["nonce"], 0);

    // Spends the change while it is still pending; the pool takes it unchecked.
    const Transaction respend = signed_transfer(
        alice_, payment.txid(), 1, {TxOutput{Amount::unchecked(change - kFee), Hash256{{5}}}}, 2);
    // Added to the pool directly, with its fee stated by the caller, instead of through
    // submit_transaction() as the payment was.
    ASSERT_TRUE(testing::locked(node_)->mempool().add_transaction(respend, kFee));
    listed = history(alice_.pubkey_hash());
    ASSERT_EQ(listed["total"], 3);
    EXPECT_EQ(entry_of(listed, payment), pending_payment);
    EXPECT_EQ(entry_of(listed, respend)["value_change"], 0);

    primitives::Block mined;
    {
        // The inner scope ends the locked access before the next HTTP request, which needs the
        // node too.
        auto node = testing::locked(node_);
        // Only the payment is mined; the respend stays in the pool.
        mined = testing::extend(*node, kMiner, {payment});
    }
    listed = history(alice_.pubkey_hash());
    ASSERT_EQ(listed["total"], 3);
    Json confirmed = pending_payment;
    // The fixture's six blocks come before this one.
    confirmed["block_height"] = 7;
    confirmed["timestamp"] = mined.header.timestamp;
    EXPECT_EQ(entry_of(listed, payment), confirmed);
    // The pending entry follows the confirmed ones, and the output it spends is now found.
    EXPECT_EQ(listed["transactions"][2]["txid"], respend.txid().to_hex());
    // None of the respend's value returns to Alice, so she loses the entire output it spends, fee
    // included.
    EXPECT_EQ(listed["transactions"][2]["value_change"], -static_cast<std::int64_t>(change));
    // Balance and unspent outputs follow confirmed blocks only: the change still counts although a
    // pending transaction spends it.
    EXPECT_EQ(get("/balance/" + address_of(alice_.pubkey_hash()))["balance"], change);
    EXPECT_EQ(get("/utxos/" + address_of(alice_.pubkey_hash()))["total_value"], change);

    // A wallet's next transfer carries the reported nonce plus one, and the node takes it (at a
    // fee that outbids the pending spend of the same output).
    const auto nonce =
        get("/nonce/" + address_of(alice_.pubkey_hash()))["nonce"].get<std::uint64_t>();
    EXPECT_GT(nonce, 0u);
    // It pays out the change less 5 * kFee, a fee of 50,000 against the 10,000 of the respend it
    // competes with.
    const Transaction next =
        signed_transfer(alice_, payment.txid(), 1,
                        {TxOutput{Amount::unchecked(change - 5 * kFee), Hash256{{6}}}}, nonce + 1);
    auto submitted = testing::locked(node_)->submit_transaction(next);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a success.
    EXPECT_TRUE(submitted) << submitted.error().message();
}

}  // namespace
}  // namespace talyx::rpc
