// talyx-keygen as a process in a fresh folder: the runs that end without a key document, the
// document a good run writes and the account it holds, and a replacement that fails part way.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <talyx/crypto/key_pair.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/testing/temp_dir.hpp>
#include <talyx/wallet/address.hpp>
#include <talyx/wallet/keystore.hpp>

#include "console/separator.hpp"
#include "node_process.hpp"

namespace talyx::cli {
namespace {

namespace fs = std::filesystem;
using testing::Launch;
using testing::NodeProcess;
using testing::StandardInput;

// The name used when no --out is given. It is relative, so it lands in the working folder of the
// launched process.
constexpr const char* kDefaultOut = "wallet.keystore.json";
// Both prompts are expected on the error output, which leaves standard output to the banner alone.
constexpr const char* kFirstPrompt = "Enter password to encrypt wallet: ";
constexpr const char* kSecondPrompt = "Confirm password: ";

// What a finished run left behind. A status without a value compares unequal to any number, so a
// run that gave no exit status fails the status checks.
struct Outcome {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Gives back the launch instead of starting it, so that a test can still set a size limit or swap
// the program. The two output streams are kept apart because the tests compare each one exactly.
Launch keygen_launch(const fs::path& folder, std::vector<std::string> arguments,
                     StandardInput input) {
    Launch launch;
    launch.program = TALYX_KEYGEN_BINARY;
    launch.arguments = std::move(arguments);
    launch.input = input;
    launch.separate_error = true;
    launch.working_folder = folder;
    return launch;
}

// Runs the generator in the folder with the typed text as its whole standard input.
Outcome run_keygen(Launch launch, const std::string& typed) {
    NodeProcess process(std::move(launch));
    process.write_input(typed);
    // Closing the input makes a further read see the end of input instead of waiting for more
    // text. The outputs are collected only after the exit, when nothing more can be added to them.
    process.close_input();
    auto status = process.wait_exit();
    return Outcome{status, process.output(), process.error_output()};
}

Outcome run_keygen(const fs::path& folder, std::vector<std::string> arguments,
                   const std::string& typed) {
    return run_keygen(keygen_launch(folder, std::move(arguments), StandardInput::pipe), typed);
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller that
// must tell them apart has to check that the file exists.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
    // The unnamed stream is closed at the end of this statement, so the text is on file before a
    // process is started to look at it.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted to be comparable. Hidden
    // files and dangling links are listed as well, which is how a leftover temporary file would be
    // noticed; the contents of subfolders are not.
    std::sort(names.begin(), names.end());
    return names;
}

// Takes an ordered_json because it keeps the order of the parsed text. The plain json type sorts
// its keys and would hide a document written in the wrong order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

// The whole error output of such a run: no prompt stands before it, since the existing file is
// refused before a password is asked for.
std::string already_exists(const std::string& out) {
    return "error: '" + out + "' already exists \u2014 use --force to overwrite\n";
}

// The complete standard output of a good run. The path appears as it was given on the command
// line, not made absolute, and the address appears twice, the second time inside a command to
// copy.
std::string banner(const std::string& address, const std::string& hash_hex,
                   const std::string& out) {
    const std::string rule(kSeparator);
    return "\u2554" + rule + "\u2557\n" +
           "\u2551        Talyx Network \u2014 Encrypted Wallet Generated         \u2551\n" +
           "\u255a" + rule + "\u255d\n\n  Address:      " + address +
           "\n  Pubkey hash:  " + hash_hex +
           "\n  Encryption:   Argon2id + XChaCha20-Poly1305\n\n  Wallet saved \u2192 " + out +
           "\n\n  Private key is ENCRYPTED \u2014 you need your password to unlock it.\n\n"
           "  To start mining with this address:\n    talyx-node --mine --miner-address " +
           address + "\n";
}

// Checks the document at the path and what the run printed: layout, key order, the key file's
// settings, the owner-only mode, and the account that the password opens.
void expect_good_run(const Outcome& run, const fs::path& path, const std::string& shown_path,
                     const std::string& password) {
    // A failed ASSERT leaves only this helper, and the calling test carries on with its own
    // checks.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = read_text(path);
    ASSERT_TRUE(text.starts_with("{\n  \"address\": \"tlz")) << text.substr(0, 40);
    ASSERT_TRUE(text.ends_with("\n}"));
    const auto document = nlohmann::ordered_json::parse(text);
    // Re-written with two-space indentation in its own key order, the text comes back unchanged.
    EXPECT_EQ(document.dump(2), text);
    EXPECT_EQ(keys_of(document),
              (std::vector<std::string>{"address", "encryption", "keystore", "note",
                                        "pubkey_hash_hex", "public_key_hex"}));
    const auto& keystore = document["keystore"];
    EXPECT_EQ(keys_of(keystore), (std::vector<std::string>{"cipher", "ciphertext_hex", "created_at",
                                                           "id", "kdf", "version"}));
    EXPECT_EQ(keys_of(keystore["cipher"]), (std::vector<std::string>{"algorithm", "nonce_hex"}));
    EXPECT_EQ(keys_of(keystore["kdf"]),
              (std::vector<std::string>{"algorithm", "m_cost", "p_cost", "salt_hex", "t_cost"}));
    EXPECT_EQ(document["encryption"], "argon2id + xchacha20-poly1305");
    EXPECT_EQ(document["note"],
              "Private key is encrypted. You need your password to use this wallet.");
    EXPECT_EQ(keystore["version"], 1);
    EXPECT_EQ(keystore["kdf"]["m_cost"], 65536);
    EXPECT_EQ(keystore["kdf"]["t_cost"], 3);
    EXPECT_EQ(keystore["kdf"]["p_cost"], 4);
    // regex_match has to cover the whole string, so extra characters around the id or upper-case
    // hex digits fail.
    EXPECT_TRUE(std::regex_match(keystore["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                            "[0-9a-f]{12}")));

    struct stat status{};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The nested object is parsed on its own, which shows that it is a complete key file without
    // the fields around it.
    auto file = wallet::KeystoreFile::from_json(keystore.dump());
    ASSERT_TRUE(file) << file.error().message();
    const std::span<const std::uint8_t> password_bytes(
        reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    // Decrypting with the expected password proves which bytes the key was really locked under,
    // for instance that blanks around the typed text were dropped first.
    auto seed = wallet::keystore::decrypt_keystore(*file, password_bytes);
    ASSERT_TRUE(seed) << seed.error().message();
    auto key_pair = crypto::KeyPair::from_secret_bytes(seed->span());
    ASSERT_TRUE(key_pair);
    // The account is worked out again from the decrypted secret, so the address, hash and public
    // key written in clear are proven to belong to the encrypted key and not merely to be well
    // formed.
    const auto account = key_pair->pubkey_hash();
    const auto address = wallet::address::format_address(account);
    EXPECT_EQ(document["public_key_hex"], runtime::to_hex(key_pair->public_key().bytes));
    EXPECT_EQ(document["pubkey_hash_hex"], account.to_hex());
    EXPECT_EQ(document["address"], address);
    EXPECT_EQ(run.out, banner(address, account.to_hex(), shown_path));
}

// Each case must exit with 1, print exactly the given error and leave the folder's listing as it
// was. The prompts inside the expected text show how far a run got: an existing file stops it
// before the first, a weak or unreadable password after the first, a mismatch or a failed write
// after the second.
TEST(KeygenProcess, RunsThatWriteNoDocument) {
    using Setup = std::function<void(const fs::path&)>;
    const Setup nothing = [](const fs::path&) {};
    const Setup old_document = [](const fs::path& folder) {
        write_text(folder / kDefaultOut, "old document");
    };
    const std::string asked_once = kFirstPrompt;
    // With input from a pipe no line break follows an answer, so the two prompts stand directly
    // side by side.
    const std::string asked_twice = asked_once + kSecondPrompt;
    // End of input at the first prompt counts as an empty password and gets this same message.
    const std::string too_short = "error: password must be at least 8 characters\n";
    const std::string unreadable = "error: cannot read password\n";
    const struct {
        const char* name;
        Setup setup;
        std::vector<std::string> arguments;
        std::string typed;
        std::string err;
    } cases[] = {
        {"existing document",
         old_document,
         {},
         "hunter22\nhunter22\n",
         already_exists(kDefaultOut)},
        {"folder in the way",
         [](const fs::path& f) { fs::create_directory(f / "keys"); },
         {"--out", "keys"},
         "hunter22\nhunter22\n",
         already_exists("keys")},
        {"folder in the way, forced",
         [](const fs::path& f) { fs::create_directories(f / "keys" / "inside"); },
         {"--out", "keys", "--force"},
         "hunter22\nhunter22\n",
         asked_twice + "error: failed to write 'keys': Is a directory\n"},
        {"dangling link",
         [](const fs::path& f) { fs::create_symlink("absent", f / kDefaultOut); },
         {},
         "hunter22\nhunter22\n",
         already_exists(kDefaultOut)},
        {"missing folder",
         nothing,
         {"--out", "absent/key.json"},
         "hunter22\nhunter22\n",
         asked_twice + "error: failed to write 'absent/key.json': No such file or directory\n"},
        {"seven ASCII bytes", nothing, {}, "seven77\nseven77\n", asked_once + too_short},
        {"end of input at the first prompt", nothing, {}, "", asked_once + too_short},
        {"different confirmation",
         nothing,
         {},
         "hunter22\nhunter23\n",
         asked_twice + "error: passwords do not match\n"},
        {"password not UTF-8",
         nothing,
         {},
         "hunter\xff\x32\x32\nhunter\xff\x32\x32\n",
         asked_once + unreadable},
        {"confirmation not UTF-8",
         nothing,
         {},
         "hunter22\nhunter22\xc3\n",
         asked_twice + unreadable},
        {"5000-byte password",
         nothing,
         {},
         std::string(5000, 'p') + "\n" + std::string(5000, 'p') + "\n",
         asked_once + "error: password is longer than 4094 bytes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        talyx::testing::TempDir folder;
        c.setup(folder.path());
        // Taken after the setup, so whatever the case itself put in the folder is part of the
        // expected listing.
        const auto before = names_in(folder.path());
        const auto run = run_keygen(folder.path(), c.arguments, c.typed);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(names_in(folder.path()), before);
        // True only where the setup wrote the old document. A dangling link is followed to nothing
        // and a folder is not a regular file, so those cases skip the content check.
        if (fs::is_regular_file(folder.path() / kDefaultOut)) {
            EXPECT_EQ(read_text(folder.path() / kDefaultOut), "old document");
        }
    }
}

// Usage errors exit with 2, apart from the 1 of a run that was understood but failed. Neither they
// nor the help text may show a prompt or create a file.
TEST(KeygenProcess, CommandLineErrorsAndHelp) {
    const struct {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"--bogus"}, 2},    {{"--out"}, 2},       {{"-o", "x"}, 2},
        {{"extra.json"}, 2}, {{"--force=yes"}, 2}, {{"--out", "a", "--out", "b"}, 2},
        {{"--help"}, 0},     {{"-h"}, 0},
    };
    for (const auto& c : cases) {
        // Only the first argument labels a case, so the two that start with "--out" share a label.
        SCOPED_TRACE(c.arguments[0]);
        talyx::testing::TempDir folder;
        // A valid password is supplied although none should be read: a command line accepted by
        // mistake would then run through and leave a file for the last check to find.
        const auto run = run_keygen(folder.path(), c.arguments, "hunter22\nhunter22\n");
        EXPECT_EQ(run.status, c.status);
        if (c.status == 2) {
            EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
            EXPECT_TRUE(run.err.ends_with("\n\nFor more information, try '--help'.\n")) << run.err;
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_EQ(run.err, "");
            for (const char* text :
                 {"Generate an Talyx Network ML-DSA-87 wallet keypair (encrypted)", "--out OUT",
                  "Output file for encrypted keystore (JSON)", "wallet.keystore.json", "--force",
                  "Overwrite output file if it already exists"}) {
                EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
            }
        }
        EXPECT_TRUE(names_in(folder.path()).empty());
    }
}

// In the first case only the first answer has blanks around it, so the two match only if both are
// trimmed before being compared. In the second, four characters of two bytes each make 8 bytes and
// meet the minimum length.
TEST(KeygenProcess, WritesTheDocumentUnderTheTrimmedPassword) {
    const struct {
        const char* name;
        std::string typed;
        std::string password;
    } cases[] = {
        {"blanks around the password only", " \thunter22\u3000\nhunter22\n", "hunter22"},
        {"four two-byte characters", "\u00e9\u00e8\u00ea\u00eb\n\u00e9\u00e8\u00ea\u00eb\n",
         "\u00e9\u00e8\u00ea\u00eb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        talyx::testing::TempDir folder;
        const auto run = run_keygen(folder.path(), {}, c.typed);
        EXPECT_EQ(run.err, std::string(kFirstPrompt) + kSecondPrompt);
        expect_good_run(run, folder.path() / kDefaultOut, kDefaultOut, c.password);
        // The document must be the sole entry: a temporary file left after a good write would show
        // up here.
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{kDefaultOut});
    }
}

TEST(KeygenProcess, ForceReplacesAnExistingDocument) {
    talyx::testing::TempDir folder;
    fs::create_directory(folder.path() / "keys");
    // This file gets its mode from the test process, yet the check below wants 0600, so the
    // replacement must not simply take over the old file's permissions.
    write_text(folder.path() / "keys" / "old.json", "old document");
    const auto run =
        run_keygen(folder.path(), {"--force", "--out", "keys/old.json"}, "hunter22\nhunter22\n");
    expect_good_run(run, folder.path() / "keys" / "old.json", "keys/old.json", "hunter22");
    // Looks in the target's own folder, where a temporary file used for the replacement could have
    // stayed behind.
    EXPECT_EQ(names_in(folder.path() / "keys"), std::vector<std::string>{"old.json"});
}

// The replacement's write fails after its temporary file was opened: a file size limit holds
// even for root, and the document is larger than it.
TEST(KeygenProcess, AFailedReplacementKeepsTheOldDocumentWhole) {
    talyx::testing::TempDir folder;
    const std::string old_document(600, 'o');
    write_text(folder.path() / kDefaultOut, old_document);
    auto launch = keygen_launch(folder.path(), {"--force"}, StandardInput::pipe);
    // The public key alone takes 5184 hex digits, so the new document cannot fit. The limit has to
    // be set before the process starts, hence the launch built here by hand.
    launch.file_size_limit = 1024;
    const auto run = run_keygen(std::move(launch), "hunter22\nhunter22\n");
    EXPECT_EQ(run.status, 1);
    // Going past the limit raises SIGXFSZ, which ends a process by default. This message together
    // with status 1 shows that the program outlived the signal and reported the failed write
    // itself.
    EXPECT_EQ(run.err, std::string(kFirstPrompt) + kSecondPrompt +
                           "error: failed to write 'wallet.keystore.json': File too large\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_text(folder.path() / kDefaultOut), old_document);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{kDefaultOut});
}

// The key file is whole, but nobody saw its address: the run must not look like a success.
TEST(KeygenProcess, ABannerThatCannotBeWrittenFailsTheRun) {
    talyx::testing::TempDir folder;
    // The argument after the script becomes $0, so the binary's path needs no quoting inside the
    // script. The exec replaces the shell, so the status seen is the generator's own. Every write
    // to /dev/full fails for lack of space.
    Launch launch = keygen_launch(
        folder.path(), {"-c", "exec \"$0\" >/dev/full", TALYX_KEYGEN_BINARY}, StandardInput::pipe);
    launch.program = "/bin/sh";
    const auto run = run_keygen(std::move(launch), "hunter22\nhunter22\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(kFirstPrompt) + kSecondPrompt +
                           "error: cannot show the new address on standard output; the key file "
                           "is saved at 'wallet.keystore.json'\n");
    // The document is written before the banner, so it must still parse and hold an address
    // although the run failed.
    const auto document = nlohmann::json::parse(read_text(folder.path() / kDefaultOut));
    EXPECT_TRUE(document["address"].get<std::string>().starts_with("tlz"));
}

// A hang-up or Ctrl+\ at a hidden prompt ends the run as that signal does, with the terminal
// echoing again and nothing written.
TEST(KeygenProcess, HangUpOrQuitAtAPromptGivesTheTerminalBack) {
    for (const int signal : {SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        talyx::testing::TempDir folder;
        NodeProcess process(keygen_launch(folder.path(), {}, StandardInput::terminal));
        // The signal has to arrive while the program waits at the hidden prompt. Waiting for the
        // prompt's text also makes the echo check below meaningful, since echo must already be off
        // once the prompt is seen.
        ASSERT_TRUE(process.wait_for_error(kFirstPrompt)) << process.error_output();
        EXPECT_FALSE(process.echo_on());
        ::kill(process.pid(), signal);
        // SIGHUP is 1 and SIGQUIT is 3, so the expected values are 129 and 131.
        EXPECT_EQ(process.wait_exit(), 128 + signal);
        // Echo is a setting of the terminal and outlives the process, so a program that died
        // without restoring it would leave the user typing blind.
        EXPECT_TRUE(process.echo_on());
        // No line break follows the prompt, because no answer was given.
        EXPECT_EQ(process.error_output(), kFirstPrompt);
        EXPECT_TRUE(names_in(folder.path()).empty());
    }
}

// At a terminal the password is typed unseen; a line break follows each hidden answer and the
// terminal echoes again afterwards.
TEST(KeygenProcess, TypedAtATerminalThePasswordIsNotEchoed) {
    talyx::testing::TempDir folder;
    NodeProcess process(keygen_launch(folder.path(), {}, StandardInput::terminal));
    ASSERT_TRUE(process.wait_for_error(kFirstPrompt)) << process.error_output();
    EXPECT_FALSE(process.echo_on());
    process.write_input("hunter22\n");
    // The second answer must not be typed before this prompt appears: between the prompts the
    // terminal may be echoing, and the password would then show.
    ASSERT_TRUE(process.wait_for_error(kSecondPrompt)) << process.error_output();
    EXPECT_FALSE(process.echo_on());
    process.write_input("hunter22\n");
    // Values in a braced list are evaluated from left to right, so the exit is awaited before
    // either output is read. Reordering the fields of Outcome would break this.
    const Outcome run{process.wait_exit(), process.output(), process.error_output()};
    EXPECT_EQ(run.err, std::string(kFirstPrompt) + "\n" + kSecondPrompt + "\n");
    // Echoed typing would appear on the terminal's side, not in the program's two output streams,
    // so that is where the password is searched for.
    EXPECT_EQ(process.terminal_output().find("hunter22"), std::string::npos)
        << process.terminal_output();
    EXPECT_TRUE(process.echo_on());
    expect_good_run(run, folder.path() / kDefaultOut, kDefaultOut, "hunter22");
}

}  // namespace
}  // namespace talyx::cli
