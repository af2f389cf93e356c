/*
 * Drives load_or_create_wallet through its questions and checks the answers' effect on the console
 * text, the log and the wallet file. Most tests call it in process with string streams for a
 * console; the last starts the node at a pseudo-terminal. The fixture holds one temporary home for
 * a whole test, so a run that creates a wallet makes the next run open it, unless the test removes
 * the file in between. Two tests put a foreign wallet in place between the password and its
 * confirmation.
 */
#include "main/wallet_dialogue.hpp"

#include <array>
#include <fstream>
#include <functional>
#include <sstream>
#include <streambuf>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <talyx/runtime/log.hpp>
#include <talyx/testing/temp_dir.hpp>
#include <talyx/wallet/address.hpp>

#include "terminal_session.hpp"

namespace talyx::cli {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing wallet fails the comparison
// instead of throwing.
std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Typed lines that arrive in two parts; `before_last` runs between them, as another program
// acting while the operator types the last answer.
class TypedInTwoParts : public std::streambuf {
  public:
    TypedInTwoParts(std::string first, std::string last, std::function<void()> before_last)
        : parts_{std::move(first), std::move(last)}, before_last_(std::move(before_last)) {}

  protected:
    // Called when the current part is used up. A reader that stops at the newline ending the first
    // part does not get here until it asks for the next line, which places the hook between the
    // two answers.
    int_type underflow() override {
        if (next_ == parts_.size()) {
            return traits_type::eof();
        }
        if (next_ == 1) {
            before_last_();
        }
        // The get area points into parts_, so the strings must stay put while they are read. Each
        // part must hold at least one character, since the first is returned as available.
        std::string& part = parts_[next_++];
        setg(part.data(), part.data(), part.data() + part.size());
        return traits_type::to_int_type(part.front());
    }

  private:
    std::array<std::string, 2> parts_;
    std::size_t next_ = 0;
    std::function<void()> before_last_;
};

class WalletDialogueTest : public ::testing::Test {
  protected:
    WalletDialogueTest() {
        // The log settings belong to the process, not to the fixture. The destructor detaches the
        // log in its body, before log_ itself is destroyed.
        runtime::log::set_filter(runtime::log::Filter(runtime::log::Level::info));
        runtime::log::write_to_stream(log_, runtime::log::Colour::off);
        options_.home = home_.path();
        // Low key derivation costs keep the many creations and openings in these tests quick.
        options_.kdf_memory_kib = 64;
        options_.kdf_passes = 1;
        options_.kdf_lanes = 1;
    }
    ~WalletDialogueTest() override { runtime::log::discard_output(); }

    // Runs the dialogue with the given typed lines; returns the account id or the error.
    std::expected<std::array<std::uint8_t, 32>, WalletDialogueError> run(const std::string& typed) {
        std::istringstream in(typed);
        // Both captures start empty so that a test sees the latest run's text alone; the wallet
        // file is left as it was.
        out_.str("");
        log_.str("");
        Console console{in, out_, false};
        return load_or_create_wallet(options_, console);
    }

    std::filesystem::path wallet_path() const { return home_.path() / ".talyx" / "wallet.json"; }

    talyx::testing::TempDir home_;
    WalletDialogueOptions options_;
    std::ostringstream out_;
    std::ostringstream log_;
};

TEST_F(WalletDialogueTest, CreatesThenOpensWithTheTrimmedPassword) {
    // The first password carries spaces and its confirmation does not, and the later opening types
    // it bare: all three must come down to the same eight bytes.
    auto created = run("  YES \n  hunter22 \nhunter22\n");
    ASSERT_TRUE(created.has_value()) << created.error().message();

    // The 24 numbered words went straight to the console, the rest to the log.
    std::string words = out_.str();
    EXPECT_NE(words.find("     1. "), std::string::npos);
    EXPECT_NE(words.find("    24. "), std::string::npos);
    EXPECT_NE(words.find("  Type 'yes' to confirm you wrote the seed phrase down: "),
              std::string::npos);
    // The two prompts adjoin because typed input, newline included, does not pass through out_.
    EXPECT_NE(words.find("Choose a wallet password: Confirm password: "), std::string::npos);
    std::string log = log_.str();
    EXPECT_NE(log.find("  No wallet found. Creating a new wallet."), std::string::npos);
    primitives::Hash256 account{*created};
    EXPECT_NE(log.find("  \u2713 Mining address: " + wallet::address::format_address(account)),
              std::string::npos);

    struct stat file_mode{};
    ASSERT_EQ(stat(wallet_path().c_str(), &file_mode), 0);
    // The mask drops the file type bits, leaving the permissions: the owner alone may read and
    // write.
    EXPECT_EQ(file_mode.st_mode & 0777, 0600u);
    struct stat folder_mode{};
    ASSERT_EQ(stat(wallet_path().parent_path().c_str(), &folder_mode), 0);
    EXPECT_EQ(folder_mode.st_mode & 0777, 0700u);

    auto opened = run("hunter22\n");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(*opened, *created);
    EXPECT_NE(log_.str().find("\u2713 Wallet loaded: " + wallet::address::format_address(account)),
              std::string::npos);
    // Compared whole, so opening a wallet must print nothing but its prompt, seed words least of
    // all.
    EXPECT_EQ(out_.str(), "Enter wallet password: ");
}

TEST_F(WalletDialogueTest, APasswordShorterThanEightBytesIsRefusedBeforeItsConfirmation) {
    // An empty password, one of seven bytes, and input that ends before any password all give the
    // same error.
    for (const std::string typed : {"yes\n\n\n", "yes\nseven77\nseven77\n", "yes\n"}) {
        auto result = run(typed);
        ASSERT_FALSE(result.has_value()) << typed;
        EXPECT_EQ(result.error().message(), "password must be at least 8 characters");
        EXPECT_EQ(out_.str().find("Confirm password: "), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(wallet_path()));
    }
    // Bytes count, not characters: four two-byte characters are enough.
    EXPECT_TRUE(run("yes\n\u00e9\u00e9\u00e9\u00e9\n\u00e9\u00e9\u00e9\u00e9\n").has_value());
}

TEST_F(WalletDialogueTest, RefusalsWriteNothing) {
    struct Case {
        std::string typed;
        std::string error;
    };
    const Case cases[] = {
        {"y\n", "Wallet creation cancelled."},
        {"", "Wallet creation cancelled."},
        {"yes\nabcdefgh\nabcdefgi\n", "Passwords do not match."},
        {"yes\nabcdefgh\nabcdefgh \n", ""},  // trimmed: the same password
    };
    for (const auto& c : cases) {
        // Without this, a wallet left by an earlier case would be opened rather than created.
        // Removing a file that is not there is no error.
        std::filesystem::remove(wallet_path());
        auto result = run(c.typed);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value());
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), c.error);
        EXPECT_FALSE(std::filesystem::exists(wallet_path()));
        // The folder is made even when the operator refuses; it is the wallet file that must not
        // appear.
        EXPECT_TRUE(std::filesystem::exists(wallet_path().parent_path()));
    }
}

TEST_F(WalletDialogueTest, AnExistingFileIsNeverReplaced) {
    ASSERT_TRUE(run("yes\npassword\npassword\n").has_value());
    std::ifstream before_in(wallet_path());
    std::string before((std::istreambuf_iterator<char>(before_in)), {});

    // "wrong" has five bytes, yet the error is not the eight-byte rule's: opening reports a
    // mismatch instead.
    EXPECT_EQ(run("wrong\n").error().message(), "Wrong password");

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next run.
    std::ofstream(wallet_path()) << "not a key file";
    auto damaged = run("password\n");
    ASSERT_FALSE(damaged.has_value());
    EXPECT_TRUE(damaged.error().message().starts_with("invalid keystore: "))
        << damaged.error().message();
    std::ifstream after_in(wallet_path());
    std::string after((std::istreambuf_iterator<char>(after_in)), {});
    EXPECT_EQ(after, "not a key file");
    // Shows that the damage really replaced a different, valid content.
    EXPECT_NE(before, after);
}

TEST_F(WalletDialogueTest, AWalletThatAppearsBeforeTheLastAnswerIsKept) {
    const fs::path elsewhere = home_.path() / "elsewhere.json";
    // The dangling link matters because an existence check that follows links reports nothing
    // there, while a plain write would go through it and create the target.
    const struct {
        const char* name;
        std::function<void()> appear;
        std::function<void()> expect_kept;
    } cases[] = {
        {"a file", [&] { std::ofstream(wallet_path()) << "someone else's wallet"; },
         [&] { EXPECT_EQ(text_of(wallet_path()), "someone else's wallet"); }},
        {"a link to a missing file", [&] { fs::create_symlink(elsewhere, wallet_path()); },
         [&] {
             EXPECT_EQ(fs::read_symlink(wallet_path()), elsewhere);
             EXPECT_FALSE(fs::exists(elsewhere));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the link itself, not what it points to.
        fs::remove(wallet_path());
        log_.str("");
        // The first part answers the seed question and the password, the second the confirmation.
        // By then the dialogue has made the folder that the hook writes into.
        TypedInTwoParts typed("yes\nabcdefgh\n", "abcdefgh\n", c.appear);
        std::istream in(&typed);
        Console console{in, out_, false};
        auto result = load_or_create_wallet(options_, console);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(),
                  "a wallet appeared meanwhile and is kept; the new one was not saved: " +
                      wallet_path().string());
        c.expect_kept();
        // No temporary file is left beside it, and no success is told.
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(wallet_path().parent_path())) {
            names.push_back(entry.path().filename());
        }
        EXPECT_EQ(names, std::vector<fs::path>{"wallet.json"});
        EXPECT_EQ(log_.str().find("Wallet created"), std::string::npos) << log_.str();
    }
}

TEST(WalletDialogueAtStartUp, AWalletThatAppearsBeforeTheLastAnswerEndsTheStartUp) {
    talyx::testing::TempDir home;
    const fs::path wallet = home.path() / ".talyx" / "wallet.json";
    // Testnet without --miner-address asks for the operator's wallet; the peer keeps the node
    // from dialling the built-in seeds.
    testing::TerminalSession node(
        {"--network", "testnet", "--data-dir", (home.path() / "data").string(), "--p2p-bind",
         "127.0.0.1:0", "--rpc-bind", "127.0.0.1:0", "--peer", "127.0.0.1:1", "--mine"},
        home.path());
    // Each wait ties the next keys to a prompt already shown, and the prompts differ, so earlier
    // output cannot satisfy a later wait.
    ASSERT_TRUE(node.wait_for("seed phrase down: ")) << node.output();
    node.type("yes\n");
    ASSERT_TRUE(node.wait_for("Choose a wallet password: ")) << node.output();
    node.type("abcdefgh\n");
    ASSERT_TRUE(node.wait_for("Confirm password: ")) << node.output();
    // Written after the confirmation prompt and before its answer, so the dialogue has already
    // found no wallet.
    std::ofstream(wallet) << "someone else's wallet";
    node.type("abcdefgh\n");
    // Exactly 1: a timeout gives no value, a failed exec 127, and a death by signal 128 or more,
    // such as 137 for SIGKILL. Waiting also collects the remaining output that the next check
    // searches.
    EXPECT_EQ(node.wait_exit(), 1) << node.output();
    EXPECT_NE(node.output().find("a wallet appeared meanwhile and is kept; the new one was not "
                                 "saved: " +
                                 wallet.string()),
              std::string::npos)
        << node.output();
    EXPECT_EQ(text_of(wallet), "someone else's wallet");
}

}  // namespace
}  // namespace talyx::cli
