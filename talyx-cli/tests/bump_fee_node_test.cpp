// talyx-bump-fee against a running devnet talyx-node: a transfer of a matured coinbase submitted
// at 1 sat/byte is replaced three times, once from each wallet form, and a copy signed for another
// network is refused by the node.

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/node/node.hpp>
#include <talyx/node/node_config.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/testing/temp_dir.hpp>
#include <talyx/wallet/keystore.hpp>

#include "bump_fee/http_client.hpp"
#include "bump_fee/transaction_builder.hpp"
#include "bump_fee_fixture.hpp"
#include "node_process.hpp"

namespace talyx::cli::bump_fee {
namespace {

namespace fs = std::filesystem;
using cli::testing::Launch;
using cli::testing::NodeProcess;
using cli::testing::StandardInput;

constexpr const char* kPassword = "hunter22";
constexpr std::uint64_t kSize = 7369;  // one input, two outputs
constexpr std::size_t kMaturedHeight = 7;

// A port on 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::vector<std::string> node_args(const fs::path& data, std::uint16_t rpc_port,
                                   std::vector<std::string> more = {}) {
    std::vector<std::string> args{
        "--network",  "devnet",      "--data-dir", data.string(),
        "--p2p-bind", "127.0.0.1:0", "--rpc-bind", "127.0.0.1:" + std::to_string(rpc_port),
        "--peer",     "127.0.0.1:1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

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
    launch.separate_error = true;
    NodeProcess tool(std::move(launch));
    tool.write_input(typed);
    tool.close_input();
    auto status = tool.wait_exit(std::chrono::seconds(120));
    return ToolRun{status, tool.output(), tool.error_output()};
}

class BumpFeeAgainstANode : public ::testing::Test {
  protected:
    // The key generator's document for a fresh account, and the account's key.
    void make_wallet() {
        Launch launch;
        launch.program = TALYX_KEYGEN_BINARY;
        launch.input = StandardInput::pipe;
        launch.separate_error = true;
        launch.working_folder = folder_.path();
        NodeProcess keygen(std::move(launch));
        keygen.write_input(std::string(kPassword) + "\n" + kPassword + "\n");
        keygen.close_input();
        ASSERT_EQ(keygen.wait_exit(), 0) << keygen.error_output();
        document_ = nlohmann::json::parse(std::ifstream(folder_.path() / "wallet.keystore.json"));
        auto file = wallet::KeystoreFile::from_json(document_["keystore"].dump()).value();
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
            NodeProcess miner(node_args(data_.path(), free_port(),
                                        {"--mine", "--mining-interval", "0", "--miner-address",
                                         document_["address"].get<std::string>()}));
            const bool mined = miner.wait_until(
                [](const std::string& output) {
                    std::size_t count = 0;
                    for (std::size_t at = 0;
                         (at = output.find("Block mined successfully!", at)) != std::string::npos;
                         ++at) {
                        ++count;
                    }
                    return count >= kMaturedHeight;
                },
                std::chrono::seconds(300));
            EXPECT_TRUE(mined) << miner.output();
            miner.interrupt();
            EXPECT_EQ(miner.wait_exit(), 0) << miner.output();
        }
        node::NodeConfig config;
        config.data_dir = data_.path();
        config.network = primitives::NetworkKind::devnet;
        auto chain = node::Node::open(config).value();
        const auto& state = chain.chain_state();
        const auto first = state.get_block_hash_at_height(1).value().value();
        return state.get_block(first).value().value().transactions[0];
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(rpc_port_) + std::string(path);
    }

    // The pool's copy of a transaction, or the status the node answered.
    std::expected<nlohmann::json, long> lookup(const std::string& txid) {
        auto answer = client_->get(url("/tx/" + txid));
        if (!answer || !answer->success()) {
            return std::unexpected(answer ? answer->status : 0);
        }
        return nlohmann::json::parse(answer->body.value());
    }

    talyx::testing::TempDir folder_;
    talyx::testing::TempDir data_;
    nlohmann::json document_;
    std::optional<crypto::KeyPair> key_;
    std::uint16_t rpc_port_ = free_port();
    std::optional<HttpClient> client_ = HttpClient::create(std::chrono::seconds(30)).value();
};

TEST_F(BumpFeeAgainstANode, EachWalletFormReplacesTheStuckTransfer) {
    make_wallet();
    ASSERT_TRUE(key_.has_value());
    const primitives::Transaction coinbase = mine_a_matured_coinbase();
    const std::uint64_t reward = coinbase.outputs[0].value.units();

    NodeProcess node(node_args(data_.path(), rpc_port_));
    ASSERT_TRUE(node.wait_for("RPC server listening on")) << node.output();

    // The stuck transfer: 1 sat per byte.
    TransactionBuilder builder(1, 0, std::nullopt,
                               primitives::network_id(primitives::NetworkKind::devnet));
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
    std::string current = stuck.txid().to_hex();
    std::uint64_t change = reward - 1'000 - kSize;

    const fs::path document_path = folder_.path() / "wallet.keystore.json";
    const fs::path bare_path = folder_.path() / "bare.json";
    const fs::path plain_path = folder_.path() / "plain.json";
    testing::write_file(bare_path, document_["keystore"].dump(2));
    testing::write_file(plain_path, testing::plain_wallet_text(*key_));
    const auto tool_args = [&](const fs::path& wallet, const char* network) {
        return std::vector<std::string>{"--txid",    current,         "--fee-rate", "5",
                                        "--wallet",  wallet.string(), "--rpc-url",  url("/"),
                                        "--network", network};
    };

    // Signed for another network, the copy is the node's to refuse, in its own words.
    auto foreign = tool_args(plain_path, "testnet");
    const ToolRun refused = run_tool(foreign);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(
        refused.err.starts_with("error: node rejected replacement transaction (400 Bad "
                                "Request): {\"error\":"))
        << refused.err;
    EXPECT_TRUE(lookup(current).has_value());

    const struct {
        const char* name;
        fs::path wallet;
        bool password_option;
    } forms[] = {
        {"key document, password asked for", document_path, false},
        {"bare key file", bare_path, true},
        {"plain seed", plain_path, true},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        auto arguments = tool_args(form.wallet, "devnet");
        if (form.password_option) {
            arguments.insert(arguments.end(), {"--password", kPassword});
        }
        const ToolRun run = run_tool(arguments, std::string(kPassword) + "\n");
        ASSERT_EQ(run.status, 0) << run.err << node.output();
        static const std::regex kLines(
            "Fetching transaction ([0-9a-f]{8})\\.\\.\\.\n"
            "Replacement transaction submitted: ([0-9a-f]{64})\n"
            "New fee rate: 5 sat/byte\n"
            "Change output reduced by ([0-9]+) sat\n");
        std::smatch lines;
        ASSERT_TRUE(std::regex_match(run.out, lines, kLines)) << run.out;
        EXPECT_EQ(lines[1].str(), current.substr(0, 8));
        EXPECT_EQ(lines[3].str(), std::to_string(4 * kSize));
        EXPECT_EQ(run.err, form.password_option ? "" : "Wallet password: ");

        const std::string replacement = lines[2].str();
        auto pooled = lookup(replacement);
        ASSERT_TRUE(pooled.has_value()) << pooled.error();
        change -= 4 * kSize;
        EXPECT_EQ((*pooled)["outputs"][1]["value"], change);
        EXPECT_EQ((*pooled)["outputs"][0]["value"], 1'000);
        const auto replaced = lookup(current);
        ASSERT_FALSE(replaced.has_value());
        EXPECT_EQ(replaced.error(), 404);
        current = replacement;
    }
}

}  // namespace
}  // namespace talyx::cli::bump_fee
