/*
 * Drives the submission, transaction and block routes over HTTP against a devnet node, then checks
 * the record builders directly. The fixture mines a short chain and shares the node between its
 * server and the tests, so a test can submit over HTTP, mine through the handle and read the
 * result back over HTTP. The transactions submitted all come from `pay_bob`, which spends the one
 * output that pays alice.
 */
#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/node/mempool_error.hpp>
#include <talyx/node/network/codec.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/async_support.hpp>
#include <talyx/testing/ready_peers.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "devnet_node.hpp"
#include "handlers/blocks.hpp"
#include "handlers/submit.hpp"
#include "handlers/tx.hpp"
#include "http_test_support.hpp"
#include "records/transaction_detail.hpp"

namespace talyx::rpc {
namespace {

using nlohmann::json;
using node::testing::mined_block;
using node::testing::signed_transfer;
using node::testing::test_key;
using primitives::Amount;
using primitives::Hash256;
using primitives::Transaction;
using primitives::TxOutput;
using testing::error_body;
using testing::HttpClient;
using testing::Reply;
using testing::TestServer;

const Hash256 kPayee{{9}};

std::string upper(std::string text) {
    // The parameter is an unsigned char because std::toupper is undefined for negative values,
    // which a plain char can hold.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string record_hex(const Transaction& tx) {
    return runtime::to_hex(primitives::encoding::encode_transaction(tx));
}

std::string txid_body(std::string_view txid) {
    return json{{"txid", txid}}.dump();
}

// A devnet node whose first block pays alice, followed by enough blocks for her coins to be
// spendable, served with the submission, block and transaction routes and no network service.
class TransactionsTest : public ::testing::Test {
  protected:
    TransactionsTest() {
        node::NodeConfig config;
        config.data_dir = dir_.path();
        config.network = primitives::NetworkKind::devnet;
        auto opened = node::Node::open(config).value();
        // Each block names the current tip as its parent, so it must be processed before the next
        // one is built. Height 1 pays alice and heights 2 to 6 put five more blocks on top.
        for (std::uint32_t height = 1; height <= 6; ++height) {
            auto payee = height == 1 ? alice_.pubkey_hash() : kPayee;
            auto block = mined_block(*opened.chain_state().best_block_hash(), height, payee);
            if (height == 1) {
                // The coinbase is the block's first transaction; `pay_bob` needs its id and the
                // value of its output.
                funding_ = block.transactions[0];
            }
            EXPECT_TRUE(opened.process_block(block, std::nullopt));
        }
        // The chain is complete before the node is moved into the handle; from here on it is
        // reached through `node_`.
        node_ = testing::share(std::move(opened));
        testing::ServerOptions options;
        handlers::add_submit_handlers(options.handlers);
        handlers::add_block_handlers(options.handlers);
        handlers::add_tx_handlers(options.handlers);
        options.services.node = node_;
        server_.emplace(std::move(options));
        client_.emplace(server_->port());
    }

    Transaction pay_bob(std::uint64_t fee) {
        // The fee is whatever the output leaves of the input, so it must not exceed the funding
        // value, or the unsigned subtraction wraps. Each call spends the same output, so two
        // different payments would conflict.
        const auto value = funding_.outputs[0].value.units() - fee;
        return signed_transfer(alice_, funding_.txid(), 0,
                               {TxOutput{Amount::unchecked(value), bob_.pubkey_hash()}}, 1);
    }

    Reply submit(const std::string& hex) {
        return client_->request("POST", "/submit_transaction",
                                {{"Content-Type", "application/json"}},
                                json{{"transaction_hex", hex}}.dump());
    }

    Reply get(const std::string& target) { return client_->request("GET", target); }

    // Mines the transactions into a block on the tip.
    primitives::Block mine(std::vector<Transaction> transactions) {
        // The guard is held until the function returns, so the height and parent read below belong
        // to the same tip, and a request sent afterwards finds the node unlocked.
        auto node = node_->try_write();
        EXPECT_TRUE(node);
        // The fixture leaves the tip at 6, so the first call mines height 7.
        const auto height = *(*node)->chain_state().best_height() + 1;
        auto block = mined_block(*(*node)->chain_state().best_block_hash(), height, kPayee,
                                 std::move(transactions));
        EXPECT_TRUE((*node)->process_block(block, std::nullopt));
        return block;
    }

    // Members are destroyed in reverse order, so the client goes first, then the server and the
    // node handle, and the directory last.
    talyx::testing::TempDir dir_;
    crypto::KeyPair alice_ = test_key(1);
    crypto::KeyPair bob_ = test_key(2);
    Transaction funding_;
    node::NodeHandle node_;
    std::optional<TestServer> server_;
    std::optional<HttpClient> client_;
};

// Pending and confirmed answers are the same record; the id is echoed as sent.
TEST_F(TransactionsTest, ASubmittedTransactionIsFoundPendingThenConfirmed) {
    const auto tx = pay_bob(100'000);
    const auto id = tx.txid().to_hex();
    // Sent in upper case to show that either case is read; the id in the reply is still in lower
    // case.
    auto submitted = submit(upper(record_hex(tx)));
    EXPECT_EQ(submitted.status, 200u);
    EXPECT_EQ(submitted.body, txid_body(id));

    auto pending = get("/tx/" + id);
    ASSERT_EQ(pending.status, 200u);
    auto detail = json::parse(pending.body);
    EXPECT_EQ(detail["txid"], id);
    EXPECT_EQ(detail["tx_type"], "transfer");
    EXPECT_EQ(detail["inputs"][0]["prev_tx_hash"], funding_.txid().to_hex());
    EXPECT_EQ(detail["outputs"][0]["pubkey_hash"], bob_.pubkey_hash().to_hex());
    EXPECT_EQ(detail["memo"], nullptr);
    auto shouted = json::parse(get("/tx/" + upper(id)).body);
    EXPECT_EQ(shouted["txid"], upper(id));

    // This has to come before mining: the refusal expected is the mempool's, given while the
    // transaction is still pending.
    auto again = submit(record_hex(tx));
    EXPECT_EQ(again.status, 400u);
    // Built from the node's own error types, so the test follows their wording instead of
    // repeating it.
    const node::NodeError refusal(node::MempoolError(node::mempool_error::AlreadyInMempool{}));
    EXPECT_EQ(again.body, error_body(refusal.message()));

    const auto block = mine({tx});
    auto confirmed = get("/tx/" + id);
    EXPECT_EQ(confirmed.status, 200u);
    EXPECT_EQ(confirmed.body, pending.body);

    // The block's rows carry the ids that "/tx/:txid" takes, in block order.
    auto rows = json::parse(get("/block/" + block.hash().to_hex() + "/txs").body);
    // The coinbase that `mined_block` puts first, and the submitted transaction.
    EXPECT_EQ(rows["count"], 2);
    ASSERT_EQ(rows["transactions"].size(), 2u);
    EXPECT_EQ(rows["transactions"][0]["txid"], block.transactions[0].txid().to_hex());
    EXPECT_EQ(rows["transactions"][0]["tx_type"], "coinbase");
    EXPECT_EQ(rows["transactions"][1], detail);
}

TEST_F(TransactionsTest, SubmissionsAreCheckedAsHexThenAsARecord) {
    const auto tx = pay_bob(100'000);
    const auto whole = record_hex(tx);
    // Runs the decoder on the same bytes to get the expected message. The input must be valid hex,
    // or value() throws, and must not decode, since error() may only be read on a failure.
    auto decode_error = [](const std::string& hex) {
        auto bytes = runtime::from_hex(hex).value();
        return "Invalid transaction: " +
               primitives::encoding::decode_transaction(bytes).error().message();
    };
    // Two hex digits are one byte, so the text is still valid hex and it is the record that ends
    // too early.
    const auto cut = whole.substr(0, whole.size() - 2);
    struct Case {
        std::string hex;
        unsigned status;
        std::string body;
    };
    // "abc" has an odd number of digits and "zz" is not hex, so both stop at the first check,
    // while the cut record passes it and is refused by the decoder.
    const Case cases[] = {
        {"abc", 400, error_body("Invalid hex encoding")},
        {"zz" + whole, 400, error_body("Invalid hex encoding")},
        {"", 400, error_body(decode_error(""))},
        {cut, 400, error_body(decode_error(cut))},
        // Bytes after a whole record are not looked at.
        {whole + "00ff", 200, txid_body(tx.txid().to_hex())},
    };
    for (const auto& c : cases) {
        auto answer = submit(c.hex);
        // The length is enough to name the failing case, as it differs in each one, and the hex
        // itself is long.
        EXPECT_EQ(answer.status, c.status) << c.hex.size();
        EXPECT_EQ(answer.body, c.body) << c.hex.size();
    }
}

TEST_F(TransactionsTest, LookupsCheckTheIdBeforeSearching) {
    // 64 valid hex digits, so both checks pass and the search is reached; upper case shows that
    // the message repeats the id as sent.
    const std::string unknown(64, 'A');
    struct Case {
        std::string id;
        unsigned status;
        std::string error;
    };
    // Length is checked before digits: 63 or 66 characters are a format error, while 64 characters
    // ending in "g" get as far as the hex check.
    const Case cases[] = {
        {std::string(63, 'a'), 400, "Invalid txid format"},
        {std::string(65, 'a'), 400, "Invalid txid format"},
        {"0x" + std::string(64, 'a'), 400, "Invalid txid format"},
        {std::string(63, 'a') + "g", 400, "Invalid hex encoding"},
        {unknown, 404, "Transaction not found: " + unknown},
    };
    for (const auto& c : cases) {
        auto answer = get("/tx/" + c.id);
        EXPECT_EQ(answer.status, c.status) << c.id;
        EXPECT_EQ(answer.body, error_body(c.error)) << c.id;
    }
}

// The relay queues the admitted transaction once for each ready peer.
TEST_F(TransactionsTest, AnAdmittedTransactionIsRelayedToTheReadyPeers) {
    namespace network = node::network;
    // Outlives the peer table, which holds the queue.
    boost::asio::io_context writer;
    network::PeerManager peers("talyx-dev-1");
    // Nothing in this test takes messages from the queue, so what the relay puts in can still be
    // counted at the end.
    auto queue = std::make_shared<network::OutboundQueue>(writer.get_executor());
    // The coroutine reaches `peers` and `queue` through the lambda object, a temporary that is
    // gone after this statement, so it must have finished when run_async returns.
    talyx::testing::run_async([&]() -> boost::asio::awaitable<void> {
        auto id = co_await network::testing::add_ready_peer(peers, 1);
        EXPECT_TRUE(co_await peers.set_sender(id, network::PeerSender{queue, [] {}}));
    }());
    // A second server on the fixture's node, because the fixture's own server has no network
    // service to relay with.
    testing::ServerOptions options;
    handlers::add_submit_handlers(options.handlers);
    options.services.node = node_;
    options.services.network =
        std::make_shared<network::NetworkService>(node_, peers, primitives::NetworkKind::devnet);
    TestServer server(std::move(options));
    HttpClient client(server.port());

    const auto tx = pay_bob(100'000);
    auto answer =
        client.request("POST", "/submit_transaction", {{"Content-Type", "application/json"}},
                       json{{"transaction_hex", record_hex(tx)}}.dump());
    EXPECT_EQ(answer.status, 200u);
    // Exactly one encoded message: a second copy would double the count. It is read right after
    // the reply without waiting, so the relay has to queue before the route answers.
    EXPECT_EQ(queue->queued_bytes(), network::encode(network::message::Tx{tx})->size());
}

// The memo is cut after its last non-zero byte and read as UTF-8, never failing.
TEST(TransactionDetailTest, MemoText) {
    // The array starts zeroed and the text is copied to its front, which leaves the zero padding
    // that memo_text cuts. The copy checks no bounds, so the text must fit the memo.
    auto memo = [](std::string_view bytes) {
        primitives::Memo memo{};
        std::ranges::copy(bytes, memo.begin());
        return std::optional(memo);
    };
    // U+FFFD, the replacement character, in UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::optional<primitives::Memo> memo;
        std::optional<std::string> text;
    };
    // A zero between other bytes is kept. 0xFF can never occur in UTF-8 and gives one replacement;
    // E2 82 is the start of a three-byte sequence and gives one for the pair, not two. The literal
    // is split after \xff because "b" would otherwise be read as part of the escape.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {memo(""), ""},
        {memo("abc"), "abc"},
        {memo(std::string("a\0b", 3)), std::string("a\0b", 3)},
        {memo("a\xff"
              "b\xe2\x82"),
         "a" + replacement + "b" + replacement},
        {memo(std::string(80, 'x')), std::string(80, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(records::memo_text(c.memo), c.text);
    }
}

// Keys in their order, hex in lower case, only the plain outputs.
TEST(TransactionDetailTest, RowsKeepTheirKeyOrderAndLowerCaseHex) {
    Transaction tx;
    // The numbers differ from field to field (2, 3, 5, 7, 9), so two swapped fields would show in
    // the text.
    tx.version = 2;
    tx.tx_type = primitives::TxType::confidential_transfer;
    tx.inputs.push_back({Hash256{{0xab}}, 3, {{0xcd, 0xef}}, {{0x0a}}});
    tx.outputs.push_back({Amount::unchecked(5), Hash256{{0xfe}}});
    tx.confidential_outputs.push_back({});
    tx.nonce = 7;
    tx.locktime = 9;
    const std::string ab = "ab" + std::string(62, '0');
    const std::string fe = "fe" + std::string(62, '0');
    // "ID" is no hash of this transaction, which shows that the id is taken from the argument and
    // not computed.
    EXPECT_EQ(records::transaction_detail(tx, "ID").dump(),
              R"({"txid":"ID","version":2,"tx_type":"confidential_transfer","inputs":[)"
              R"({"prev_tx_hash":")" +
                  ab +
                  R"(","prev_output_index":3,"signature":"cdef","pubkey":"0a"}],)"
                  R"("outputs":[{"value":5,"pubkey_hash":")" +
                  fe + R"("}],"nonce":7,"locktime":9,"memo":null})");
    // These names are sent to clients as "tx_type", so changing one changes the replies.
    const std::pair<primitives::TxType, std::string_view> names[] = {
        {primitives::TxType::coinbase, "coinbase"},
        {primitives::TxType::transfer, "transfer"},
        {primitives::TxType::confidential_transfer, "confidential_transfer"},
        {primitives::TxType::username_registration, "username_registration"},
    };
    for (const auto& [type, name] : names) {
        EXPECT_EQ(records::tx_type_name(type), name);
    }
}

}  // namespace
}  // namespace talyx::rpc
