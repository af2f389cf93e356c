// talyx-bump-fee against a running devnet talyx-node: a transfer of a matured coinbase submitted
// at 1 sat/byte is replaced three times, once from each wallet form, and a copy signed for another
// network is refused by the node; the replacement pays exactly the rate it prints, whatever the
// original paid, and a transaction already in a block is told apart.

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/node/node.hpp>
#include <talyx/node/node_config.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/testing/guard_time.hpp>
#include <talyx/testing/temp_dir.hpp>
#include <talyx/wallet/address.hpp>
#include <talyx/wallet/keystore.hpp>

#include "bump_fee/http_client.hpp"
#include "bump_fee/transaction_builder.hpp"
#include "bump_fee_fixture.hpp"
#include "free_port.hpp"
#include "node_process.hpp"

namespace talyx::cli::bump_fee {
namespace {

namespace fs = std::filesystem;
using cli::testing::free_port;
using cli::testing::Launch;
using cli::testing::NodeProcess;
using cli::testing::StandardInput;

constexpr const char* kPassword = "hunter22";
// Since the size is fixed, a fee is the rate times this number: 5 sat/byte is 36,845 sat.
constexpr std::uint64_t kSize = 7369;  // one input, two outputs
// The number of mined blocks the tests wait for before spending the coinbase of height 1.
constexpr std::size_t kMaturedHeight = 7;

std::vector<std::string> node_args(const fs::path& data, std::uint16_t rpc_port,
                                   std::vector<std::string> more = {}) {
    // Everything stays on the loopback address, and P2P port 0 lets the system choose a free port.
    // Extra arguments go last, which is how a test turns mining on.
    std::vector<std::string> args{
        "--network",  "devnet",      "--data-dir", data.string(),
        "--p2p-bind", "127.0.0.1:0", "--rpc-bind", "127.0.0.1:" + std::to_string(rpc_port),
        "--peer",     "127.0.0.1:1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Whether the condition comes to hold within the guard time, looked at every 50 ms.
bool eventually(const std::function<bool()>& condition) {
    // The steady clock is used because a change of the system time would shift a wall-clock
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + talyx::testing::kGuard;
    while (!condition()) {
        // The deadline is looked at after the condition, so the condition is tried at least once,
        // and once more after the last sleep.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string address_of(const crypto::KeyPair& key) {
    return wallet::address::format_address(key.pubkey_hash());
}

primitives::Hash256 hash_from(const nlohmann::json& text) {
    // Malformed hex or a wrong length makes value() throw, which fails the test that called it.
    return primitives::Hash256::from_slice(runtime::from_hex(text.get<std::string>()).value())
        .value();
}

// A devnet transfer of one output of the key's: a payment and the change, paying the fee.
primitives::Transaction transfer(const crypto::KeyPair& key, std::uint64_t nonce,
                                 const primitives::Hash256& spent_tx, std::uint64_t spent_value,
                                 std::uint64_t fee,
                                 const primitives::Hash256& payee = testing::hash_of(0x22),
                                 std::uint64_t payment = 1'000) {
    // Spends output 0 of the given transaction. The change is what remains, and the subtraction is
    // unsigned, so the spent value must cover payment and fee: 50,000,000 - 1,000 - 66,322 leaves
    // 49,932,678. The change is added last and so is output 1, which the tests read back by that
    // index.
    TransactionBuilder builder(nonce, 0, std::nullopt,
                               primitives::network_id(primitives::NetworkKind::devnet));
    builder.with_keypair(key.clone())
        .add_input(spent_tx, 0)
        .add_output(primitives::Amount::unchecked(payment), payee)
        .add_output(primitives::Amount::unchecked(spent_value - payment - fee), key.pubkey_hash());
    return std::move(builder).build().value();
}

// An empty status compares unequal to any number, so a check for a given exit code also fails when
// there is none.
struct ToolRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};

ToolRun run_tool(std::vector<std::string> arguments, const std::string& typed = "") {
    Launch launch;
    launch.program = TALYX_BUMP_FEE_BINARY;
    launch.arguments = std::move(arguments);
    launch.input = StandardInput::pipe;
    // Keeps the two streams apart, since the tests compare the prompt and errors separately from
    // the report.
    launch.separate_error = true;
    NodeProcess tool(std::move(launch));
    tool.write_input(typed);
    // Ends the tool's input, so a read past the typed text meets end of file instead of waiting.
    tool.close_input();
    // Waits for the exit before the streams are collected below.
    auto status = tool.wait_exit();
    return ToolRun{status, tool.output(), tool.error_output()};
}

// GoogleTest builds a new fixture object for each test, so the folders, port and key below are not
// shared between tests. A test runs its node processes one after another on the same data folder,
// which carries the chain from the mining node to the one that holds the stuck transfers.
class BumpFeeAgainstANode : public ::testing::Test {
  protected:
    // The key generator's document for a fresh account, and the account's key.
    void make_wallet() {
        // Runs the real key generator in the temporary folder, then decrypts the file it wrote, so
        // the test holds the same key as the wallet that the tool will read.
        Launch launch;
        launch.program = TALYX_KEYGEN_BINARY;
        launch.input = StandardInput::pipe;
        launch.separate_error = true;
        launch.working_folder = folder_.path();
        NodeProcess keygen(std::move(launch));
        // The password goes in twice, one line each.
        keygen.write_input(std::string(kPassword) + "\n" + kPassword + "\n");
        keygen.close_input();
        // A failed ASSERT returns from this method and not from the test, which is why the caller
        // checks key_ afterwards.
        ASSERT_EQ(keygen.wait_exit(), 0) << keygen.error_output();
        document_ = nlohmann::json::parse(std::ifstream(folder_.path() / "wallet.keystore.json"));
        auto file = wallet::KeystoreFile::from_json(document_["keystore"].dump()).value();
        // The view leaves out the terminating null, which must not become part of the password
        // bytes.
        const std::string_view password = kPassword;
        auto seed = wallet::keystore::decrypt_keystore(
                        file, std::span(reinterpret_cast<const std::uint8_t*>(password.data()),
                                        password.size()))
                        .value();
        key_.emplace(crypto::KeyPair::from_secret_bytes(seed.span()).value());
    }

    // Mines to the wallet until its first coinbase has matured, and gives that coinbase.
    primitives::Transaction mine_a_matured_coinbase() {
        {
            // The inner block ends the miner process before this process opens the same data
            // folder.
            NodeProcess miner(node_args(data_.path(), free_port(),
                                        {"--mine", "--mining-interval", "0", "--miner-address",
                                         document_["address"].get<std::string>()}));
            const bool mined = miner.wait_until([](const std::string& output) {
                // Counts from the start of the output on each call, stepping one character past
                // the start of each match. Mining stops being awaited once seven such lines have
                // appeared.
                std::size_t count = 0;
                for (std::size_t at = 0;
                     (at = output.find("Block mined successfully!", at)) != std::string::npos;
                     ++at) {
                    ++count;
                }
                return count >= kMaturedHeight;
            });
            // An EXPECT and not an ASSERT, because ASSERT returns without a value and would not
            // compile in a method that returns a transaction.
            EXPECT_TRUE(mined) << miner.output();
            miner.interrupt();
            EXPECT_EQ(miner.wait_exit(), 0) << miner.output();
        }
        node::NodeConfig config;
        config.data_dir = data_.path();
        config.network = primitives::NetworkKind::devnet;
        auto chain = node::Node::open(config).value();
        const auto& state = chain.chain_state();
        // Two layers are unwrapped, and value() throws if either is empty. Height 1 holds the
        // oldest coinbase mined here.
        const auto first = state.get_block_hash_at_height(1).value().value();
        // A coinbase is the first transaction of its block. It is returned by value, as the chain
        // object goes away with this call.
        return state.get_block(first).value().value().transactions[0];
    }

    std::string url(std::string_view path) const {
        // The path must bring its own leading slash; an empty path gives the bare address.
        return "http://127.0.0.1:" + std::to_string(rpc_port_) + std::string(path);
    }

    std::expected<nlohmann::json, std::string> read(const std::string& path) {
        // An error is either the body of an unsuccessful answer or, when there was no answer, the
        // client's own error text.
        auto answer = client_->get(url(path));
        if (!answer || !answer->success()) {
            return std::unexpected(answer ? answer->body.value_or("") : answer.error());
        }
        return nlohmann::json::parse(answer->body.value());
    }

    std::expected<void, std::string> submit(const primitives::Transaction& tx) {
        // The JSON can be pasted together by hand because hex digits need no escaping.
        auto answer = client_->post_json(
            url("/submit_transaction"),
            R"({"transaction_hex":")" +
                runtime::to_hex(primitives::encoding::encode_transaction(tx)) + "\"}");
        if (!answer || !answer->success()) {
            return std::unexpected(answer ? answer->body.value_or("") : answer.error());
        }
        return {};
    }

    // The coinbase of the block at the height, as the node shows it.
    nlohmann::json coinbase_at(std::uint32_t height) {
        // Takes two requests: the height gives the block's hash, and the hash gives its
        // transactions.
        auto block = read("/block/height/" + std::to_string(height));
        // The text after << is evaluated just on failure, so error() is not called on a result
        // that holds a value.
        EXPECT_TRUE(block.has_value()) << block.error();
        auto transactions = read("/block/" + (*block)["hash"].get<std::string>() + "/txs");
        EXPECT_TRUE(transactions.has_value()) << transactions.error();
        return (*transactions)["transactions"][0];
    }

    // The pool's row of the transaction: its size and fee.
    std::optional<nlohmann::json> pooled(const std::string& txid) {
        // The search covers the rows of this one answer. A failed request and an absent row both
        // give an empty result.
        auto pool = read("/mempool?limit=500");
        if (!pool) {
            return std::nullopt;
        }
        for (const auto& row : (*pool)["transactions"]) {
            if (row["txid"] == txid) {
                return row;
            }
        }
        return std::nullopt;
    }

    // The pool's copy of a transaction, or the status the node answered.
    std::expected<nlohmann::json, long> lookup(const std::string& txid) {
        auto answer = client_->get(url("/tx/" + txid));
        if (!answer || !answer->success()) {
            // Status 0 stands for no answer at all, so it cannot be mistaken for the 404 of an
            // unknown transaction.
            return std::unexpected(answer ? answer->status : 0);
        }
        return nlohmann::json::parse(answer->body.value());
    }

    talyx::testing::TempDir folder_;
    talyx::testing::TempDir data_;
    nlohmann::json document_;
    std::optional<crypto::KeyPair> key_;
    // Chosen once per test, so that url() stays right when one node process is stopped and the
    // next is started.
    std::uint16_t rpc_port_ = free_port();
    std::optional<HttpClient> client_ = HttpClient::create(std::chrono::seconds(30)).value();
};

TEST_F(BumpFeeAgainstANode, EachWalletFormReplacesTheStuckTransfer) {
    make_wallet();
    // Ends the test here if make_wallet() gave up early, since key_ is dereferenced below.
    ASSERT_TRUE(key_.has_value());
    const primitives::Transaction coinbase = mine_a_matured_coinbase();
    const std::uint64_t reward = coinbase.outputs[0].value.units();

    // Started without --mine, so this node makes no blocks itself and the transfer stays in the
    // pool.
    NodeProcess node(node_args(data_.path(), rpc_port_));
    // Requests sent before this line appears could find no server listening.
    ASSERT_TRUE(node.wait_for("RPC server listening on")) << node.output();

    // The stuck transfer: 1 sat per byte.
    TransactionBuilder builder(1, 0, std::nullopt,
                               primitives::network_id(primitives::NetworkKind::devnet));
    // Leaves the fee as what the outputs do not claim: reward - 1,000 - (reward - 1,000 - 7,369) =
    // 7,369 sat for 7,369 bytes.
    builder.with_keypair(key_->clone())
        .add_input(coinbase.txid(), 0)
        .add_output(primitives::Amount::unchecked(1'000), testing::hash_of(0x22))
        .add_output(primitives::Amount::unchecked(reward - 1'000 - kSize), key_->pubkey_hash());
    const auto stuck = std::move(builder).build().value();
    const std::string body = R"({"transaction_hex":")" +
                             runtime::to_hex(primitives::encoding::encode_transaction(stuck)) +
                             "\"}";
    auto submitted = client_->post_json(url("/submit_transaction"), body);
    ASSERT_TRUE(submitted.has_value()) << submitted.error();
    ASSERT_EQ(submitted->status, 200) << submitted->body.value_or("");
    // The id of the transfer now in the pool. The argument lambda below captures it by reference,
    // so after each replacement the next run names the newest one.
    std::string current = stuck.txid().to_hex();
    std::uint64_t change = reward - 1'000 - kSize;

    const fs::path document_path = folder_.path() / "wallet.keystore.json";
    const fs::path bare_path = folder_.path() / "bare.json";
    const fs::path plain_path = folder_.path() / "plain.json";
    // The bare form is the keystore object lifted out of the generator's document.
    testing::write_file(bare_path, document_["keystore"].dump(2));
    testing::write_file(plain_path, testing::plain_wallet_text(*key_));
    const auto tool_args = [&](const fs::path& wallet, const char* network,
                               std::uint64_t fee_rate) {
        return std::vector<std::string>{
            "--txid",    current,         "--fee-rate", std::to_string(fee_rate),
            "--wallet",  wallet.string(), "--rpc-url",  url("/"),
            "--network", network};
    };

    // Signed for another network, the copy is the node's to refuse, in its own words.
    auto foreign = tool_args(plain_path, "testnet", 5);
    const ToolRun refused = run_tool(foreign);
    EXPECT_EQ(refused.status, 1);
    // The start and the end are compared and the node's own reason in between is left open.
    EXPECT_TRUE(
        refused.err.starts_with("error: node rejected replacement transaction (400 Bad "
                                "Request): {\"error\":"))
        << refused.err;
    EXPECT_TRUE(refused.err.ends_with(
        "; it was signed for testnet, and --network must name the node's network\n"))
        << refused.err;
    // The refused copy must not have pushed out the transfer it meant to replace.
    EXPECT_TRUE(lookup(current).has_value());

    // Each replacement pays more per byte than the one before it.
    std::uint64_t paid_rate = 1;
    const struct {
        const char* name;
        fs::path wallet;
        bool password_option;
        std::uint64_t fee_rate;
    } forms[] = {
        {"key document, password asked for", document_path, false, 5},
        {"bare key file", bare_path, true, 7},
        {"plain seed", plain_path, true, 9},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        auto arguments = tool_args(form.wallet, "devnet", form.fee_rate);
        if (form.password_option) {
            arguments.insert(arguments.end(), {"--password", kPassword});
        }
        // The password is typed in every round, but just the round without --password should
        // prompt for it, which the check of the error stream confirms.
        const ToolRun run = run_tool(arguments, std::string(kPassword) + "\n");
        ASSERT_EQ(run.status, 0) << run.err << node.output();
        static const std::regex kLines(
            "Fetching transaction ([0-9a-f]{8})\\.\\.\\.\n"
            "Replacement transaction submitted: ([0-9a-f]{64})\n"
            "New fee rate: ([0-9]+) sat/byte\n"
            "Change output reduced by ([0-9]+) sat\n");
        std::smatch lines;
        // regex_match must cover the whole output, so an extra or missing line fails too.
        ASSERT_TRUE(std::regex_match(run.out, lines, kLines)) << run.out;
        EXPECT_EQ(lines[1].str(), current.substr(0, 8));
        EXPECT_EQ(lines[3].str(), std::to_string(form.fee_rate));
        // What was already paid is credited, so the change shrinks by the difference in rate: (5 -
        // 1) * 7,369 = 29,476 sat, then 14,738 sat for each of the two later steps.
        const std::uint64_t reduction = (form.fee_rate - paid_rate) * kSize;
        EXPECT_EQ(lines[4].str(), std::to_string(reduction));
        EXPECT_EQ(run.err, form.password_option ? "" : "Wallet password: ");

        const std::string replacement = lines[2].str();
        // This local hides the fixture method of the same name and holds the answer of the
        // transaction lookup.
        auto pooled = lookup(replacement);
        ASSERT_TRUE(pooled.has_value()) << pooled.error();
        change -= reduction;
        paid_rate = form.fee_rate;
        // The change output carries the whole increase; the payment to the other party stays at
        // 1,000.
        EXPECT_EQ((*pooled)["outputs"][1]["value"], change);
        EXPECT_EQ((*pooled)["outputs"][0]["value"], 1'000);
        // The earlier transfer must be gone, answered with 404, before its successor becomes the
        // one to replace.
        const auto replaced = lookup(current);
        ASSERT_FALSE(replaced.has_value());
        EXPECT_EQ(replaced.error(), 404);
        current = replacement;
    }
}

// Two accounts: the first mines, then funds the second with a transfer that is confirmed; each
// then has a transfer stuck in the pool, one at 1 sat/byte, one at 10 (rounded up). Both are
// bumped to 12 sat/byte.
TEST_F(BumpFeeAgainstANode, TheReplacementPaysTheRateItPrints) {
    // Keys from fixed seeds and plain wallet files are enough here, so no key generator or
    // password is involved.
    const crypto::KeyPair first = testing::key_from(0x41);
    const crypto::KeyPair second = testing::key_from(0x42);
    const fs::path first_wallet = folder_.path() / "first.json";
    const fs::path second_wallet = folder_.path() / "second.json";
    testing::write_file(first_wallet, testing::plain_wallet_text(first));
    testing::write_file(second_wallet, testing::plain_wallet_text(second));
    constexpr std::uint64_t kFunds = 50'000'000;

    primitives::Transaction funding;
    std::uint64_t second_reward = 0;
    primitives::Hash256 second_coinbase;
    {
        // Mines on the fixture's own RPC port, since blocks and nonces are read over HTTP while
        // the miner runs.
        NodeProcess miner(
            node_args(data_.path(), rpc_port_,
                      {"--mine", "--mining-interval", "0", "--miner-address", address_of(first)}));
        ASSERT_TRUE(miner.wait_for("RPC server listening on")) << miner.output();
        // The coinbases of heights 1 and 2 have matured.
        ASSERT_TRUE(eventually([&] {
            // The answer is a bare number. One block more than in the first test is awaited,
            // because the coinbase of height 2 is spent as well.
            auto height = read("/best_height");
            return height && height->get<std::uint64_t>() >= kMaturedHeight + 1;
        })) << miner.output();
        const auto first_coinbase = coinbase_at(1);
        const auto coinbase = coinbase_at(2);
        second_reward = coinbase["outputs"][0]["value"].get<std::uint64_t>();
        second_coinbase = hash_from(coinbase["txid"]);
        // Pays the second account through output 0, the output that transfer() spends, so the
        // second account can later build its own transfer on it.
        funding = transfer(first, 1, hash_from(first_coinbase["txid"]),
                           first_coinbase["outputs"][0]["value"].get<std::uint64_t>(), kSize,
                           second.pubkey_hash(), kFunds);
        auto submitted = submit(funding);
        ASSERT_TRUE(submitted.has_value()) << submitted.error();
        // The node answers one past the last nonce used in a block.
        ASSERT_TRUE(eventually([&] {
            // The funding transfer has nonce 1, so an answer above 1 shows that it has reached a
            // block. Stopping the miner earlier could leave the second account without confirmed
            // funds.
            auto nonce = read("/nonce/" + address_of(first));
            return nonce && (*nonce)["nonce"].get<std::uint64_t>() > 1;
        })) << miner.output();
        miner.interrupt();
        ASSERT_EQ(miner.wait_exit(), 0) << miner.output();
    }

    // The same chain is reopened without mining, so both transfers below remain unconfirmed.
    NodeProcess node(node_args(data_.path(), rpc_port_));
    ASSERT_TRUE(node.wait_for("RPC server listening on")) << node.output();
    // The nonce the node expects next of the account.
    const auto next_nonce = [&](const crypto::KeyPair& key) {
        return read("/nonce/" + address_of(key)).value()["nonce"].get<std::uint64_t>() + 1;
    };
    const auto at_one = transfer(first, next_nonce(first), second_coinbase, second_reward, kSize);
    // The fee is 9 * 7,369 + 1 = 66,322 sat, one sat above an exact rate of 9, so the rate rounds
    // up to 10.
    const auto at_ten = transfer(second, next_nonce(second), funding.txid(), kFunds, 9 * kSize + 1);
    for (const auto* stuck : {&at_one, &at_ten}) {
        auto submitted = submit(*stuck);
        ASSERT_TRUE(submitted.has_value()) << submitted.error();
    }

    const auto bump = [&](const primitives::Transaction& stuck, const fs::path& wallet,
                          const char* fee_rate, bool network_given) {
        // Passes the node's address without a trailing slash, while the first test passes it with
        // one; the tool has to work with both.
        std::vector<std::string> arguments{
            "--txid",   stuck.txid().to_hex(), "--fee-rate", fee_rate,
            "--wallet", wallet.string(),       "--rpc-url",  url("")};
        if (network_given) {
            arguments.insert(arguments.end(), {"--network", "devnet"});
        }
        return run_tool(arguments);
    };

    // The runs that must be refused come first, while both transfers are still in the pool; the
    // loop at the end replaces those same two.
    const ToolRun confirmed = bump(funding, first_wallet, "12", true);
    EXPECT_EQ(confirmed.status, 1);
    EXPECT_EQ(confirmed.err,
              "error: transaction " + funding.txid().to_hex() + " is already confirmed\n");

    // Without --network the copy is signed for mainnet.
    const ToolRun foreign = bump(at_one, first_wallet, "12", false);
    EXPECT_EQ(foreign.status, 1);
    EXPECT_TRUE(foreign.err.starts_with(
        "error: node rejected replacement transaction (400 Bad Request): {\"error\":"))
        << foreign.err;
    EXPECT_TRUE(foreign.err.ends_with(
        "; it was signed for mainnet, and --network must name the node's network\n"))
        << foreign.err;

    // Compared with the rounded-up rate of 10, a new rate of 10 is not higher, although the exact
    // rate is just over 9.
    const ToolRun not_above = bump(at_ten, second_wallet, "10", true);
    EXPECT_EQ(not_above.status, 1);
    EXPECT_EQ(not_above.err,
              "error: new fee rate (10 sat/byte) must be higher than original (10 sat/byte)\n");

    // The reference members point at locals of this test, which outlive the table.
    const struct {
        const char* name;
        const primitives::Transaction& stuck;
        const fs::path& wallet;
        std::uint64_t original_fee;
    } stuck_ones[] = {
        {"at 1 sat/byte", at_one, first_wallet, kSize},
        {"at 10 sat/byte, rounded up", at_ten, second_wallet, 9 * kSize + 1},
    };
    for (const auto& c : stuck_ones) {
        SCOPED_TRACE(c.name);
        // Worked out from the fee really paid and not from the rounded rate: 88,428 - 7,369 =
        // 81,059 for the first, and 88,428 - 66,322 = 22,106 for the second. The difference of the
        // rates, 2 * 7,369 = 14,738, would leave the second short of 12 sat/byte.
        const std::uint64_t reduction = 12 * kSize - c.original_fee;
        const ToolRun run = bump(c.stuck, c.wallet, "12", true);
        ASSERT_EQ(run.status, 0) << run.err << node.output();
        static const std::regex kLines(
            "Fetching transaction [0-9a-f]{8}\\.\\.\\.\n"
            "Replacement transaction submitted: ([0-9a-f]{64})\n"
            "New fee rate: 12 sat/byte\n"
            "Change output reduced by ([0-9]+) sat\n");
        std::smatch lines;
        ASSERT_TRUE(std::regex_match(run.out, lines, kLines)) << run.out;
        EXPECT_EQ(lines[2].str(), std::to_string(reduction));
        // Size and fee are taken from the node's pool, so the rate is confirmed independently of
        // what the tool prints.
        const auto row = pooled(lines[1].str());
        ASSERT_TRUE(row.has_value()) << node.output();
        EXPECT_EQ((*row)["size"], kSize);
        EXPECT_EQ((*row)["fee_sat"], 12 * kSize);
        auto replacement = lookup(lines[1].str());
        ASSERT_TRUE(replacement.has_value());
        EXPECT_EQ((*replacement)["outputs"][1]["value"],
                  c.stuck.outputs[1].value.units() - reduction);
        // Once replaced, the original can no longer be looked up.
        EXPECT_FALSE(lookup(c.stuck.txid().to_hex()).has_value());
    }
}

}  // namespace
}  // namespace talyx::cli::bump_fee
