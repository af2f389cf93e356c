// The operator wallet's password prompt on a real terminal: whatever ends it, the terminal echoes
// again afterwards and the start-up ends with status 1.

#include <gtest/gtest.h>

#include <talyx/testing/temp_dir.hpp>

#include "terminal_session.hpp"

namespace talyx::cli {
namespace {

using testing::TerminalSession;

TEST(PasswordPrompt, CtrlCOrAShortPasswordEndsTheStartUpWithEchoOn) {
    const struct {
        std::string keys;
        std::string error;
    } cases[] = {
        {"\x03", R"x(Error: "interrupted at the prompt")x"},
        {"\n", R"x(Error: "password must be at least 8 characters")x"},
        {"seven77\n", R"x(Error: "password must be at least 8 characters")x"},
    };
    for (const auto& c : cases) {
        talyx::testing::TempDir home;
        // Testnet without --miner-address asks for the operator's wallet; the peer keeps the
        // node from dialling the built-in seeds.
        TerminalSession node(
            {"--network", "testnet", "--data-dir", (home.path() / "data").string(), "--p2p-bind",
             "127.0.0.1:0", "--rpc-bind", "127.0.0.1:0", "--peer", "127.0.0.1:1", "--mine"},
            home.path());
        ASSERT_TRUE(node.wait_for("seed phrase down: ")) << node.output();
        node.type("yes\n");
        ASSERT_TRUE(node.wait_for("Choose a wallet password: ")) << node.output();
        EXPECT_FALSE(node.echo_on());
        node.type(c.keys);
        EXPECT_EQ(node.wait_exit(), 1) << node.output();
        EXPECT_TRUE(node.echo_on());
        EXPECT_NE(node.output().find(c.error), std::string::npos) << node.output();
        EXPECT_FALSE(std::filesystem::exists(home.path() / ".talyx" / "wallet.json"));
    }
}

}  // namespace
}  // namespace talyx::cli
