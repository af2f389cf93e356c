/*
 * Gives the account id to mine to, from a home folder and a console. load_or_create_wallet makes
 * the private folder, looks at the wallet path and takes one of two branches: open_wallet reads,
 * parses and decrypts the key file found there, while create_wallet shows a new seed phrase, asks
 * for a password and writes the file last. Both branches take the id from the key pair's public
 * key hash and hand failures back as a WalletDialogueError.
 */
#include "main/wallet_dialogue.hpp"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>

#include <talyx/runtime/log.hpp>
#include <talyx/runtime/private_file.hpp>
#include <talyx/wallet/address.hpp>
#include <talyx/wallet/keystore_file.hpp>
#include <talyx/wallet/seed.hpp>

namespace talyx::cli {

namespace {

using AccountId = std::array<std::uint8_t, 32>;

// The key file holds a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxWalletFileSize = 1 << 20;
// As the key generator asks of a new key file's password.
constexpr std::size_t kMinPasswordBytes = 8;

void say(std::string_view message) {
    TALYX_INFO("talyx_node", "{}", message);
}

// The line character takes three bytes in UTF-8, so it is appended as a string: 54 columns make
// 162 bytes.
std::string rule() {
    std::string line;
    for (int i = 0; i < 54; ++i) {
        line += "\u2550";
    }
    return line;
}

// A refusal of the wallet library, in its own words.
template <typename Error>
WalletDialogueError wallet_refusal(const Error& error) {
    return wallet_dialogue_error::Wallet{runtime::RenderedError::of(error)};
}

std::expected<std::string, runtime::FileError> read_wallet_text(const std::filesystem::path& path) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error) {
        return std::unexpected(runtime::file_error::Read{path.string(), error.message()});
    }
    // Checked before reading, so that an oversized file is refused without being loaded. A file of
    // exactly 1048576 bytes still passes.
    if (size > kMaxWalletFileSize) {
        return std::unexpected(runtime::file_error::Read{path.string(), "file too large"});
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open shows here. An empty file sets the fail bit on `text` instead, so it comes
    // back as an empty string for the parser to judge.
    if (!in) {
        return std::unexpected(runtime::file_error::Read{path.string(), ""});
    }
    return text.str();
}

// Parses the file before asking for the password, so a malformed key file is refused without a
// prompt. A decryption failure is reported as WrongPassword whatever its cause.
std::expected<AccountId, WalletDialogueError> open_wallet(const std::filesystem::path& path,
                                                          Console& console) {
    TALYX_TRY(std::string text, read_wallet_text(path));
    auto file = wallet::KeystoreFile::from_json(text);
    if (!file) {
        return std::unexpected(wallet_refusal(file.error()));
    }
    TALYX_TRY(runtime::SecureBuffer password, prompt(console, "Enter wallet password: "));
    auto secret = wallet::keystore::decrypt_keystore(*file, password.span());
    if (!secret) {
        return std::unexpected(wallet_dialogue_error::WrongPassword{});
    }
    auto key_pair = crypto::KeyPair::from_secret_bytes(secret->span());
    if (!key_pair) {
        return std::unexpected(wallet_refusal(key_pair.error()));
    }
    const primitives::Hash256 account = key_pair->pubkey_hash();
    say("\u2713 Wallet loaded: " + wallet::address::format_address(account));
    return account.bytes;
}

// Numbers the words from 1 and skips empty ones, so a doubled space uses up no number.
void show_phrase(const runtime::SecureBuffer& phrase, Console& console) {
    std::string_view words = phrase.text();
    int number = 0;
    while (!words.empty()) {
        std::size_t end = words.find(' ');
        std::string_view word = words.substr(0, end);
        if (!word.empty()) {
            console.out << fmt::format("    {:>2}. {}\n", ++number, word);
        }
        // The last word has no space after it. Without this case npos + 1 would wrap to 0 and the
        // loop would print that word for ever.
        words = end == std::string_view::npos ? std::string_view{} : words.substr(end + 1);
    }
    console.out << std::flush;
}

// Accepts "yes" in any mix of cases. Setting bit 0x20 lowers an ASCII capital, as 'Y' 0x59 becomes
// 'y' 0x79; the size check comes first so that the indexing stays within the answer.
bool confirmed(const runtime::SecureBuffer& answer) {
    std::string_view text = answer.text();
    if (text.size() != 3) {
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if ((text[i] | 0x20) != "yes"[i]) {
            return false;
        }
    }
    return true;
}

// Leaves no key file behind if the operator stops or fails at any question, since writing is the
// last step that can fail. A later run then generates a new phrase, and the one noted down belongs
// to no saved wallet.
std::expected<AccountId, WalletDialogueError> create_wallet(const WalletDialogueOptions& options,
                                                            const std::filesystem::path& path,
                                                            Console& console) {
    wallet::seed::Mnemonic mnemonic = wallet::seed::generate_mnemonic();
    say("");
    say(rule());
    say("  No wallet found. Creating a new wallet.");
    say(rule());
    say("");
    say("  Your 24-word seed phrase (WRITE THIS DOWN ON PAPER):");
    say("");
    show_phrase(mnemonic.phrase, console);
    say("");
    say("  \u26a0  This is the ONLY way to recover your wallet.");
    say("  \u26a0  Never share it. Never store it digitally.");
    say("");
    // Flushed by hand because the prompt ends without a newline and could otherwise sit in the
    // buffer while the read waits.
    console.out << "  Type 'yes' to confirm you wrote the seed phrase down: " << std::flush;
    TALYX_TRY(runtime::SecureBuffer answer, read_trimmed_line(console));
    if (!confirmed(answer)) {
        return std::unexpected(wallet_dialogue_error::Cancelled{});
    }
    say("");

    // The keys come from the seed alone. The password chosen below protects the file but has no
    // influence on the account id.
    auto key_pair = wallet::seed::derive_keypair(mnemonic.bip39_seed.span(), 0);
    if (!key_pair) {
        return std::unexpected(wallet_refusal(key_pair.error()));
    }
    const primitives::Hash256 account = key_pair->pubkey_hash();

    TALYX_TRY(runtime::SecureBuffer password, prompt(console, "Choose a wallet password: "));
    // Counts bytes, so four two-byte letters are enough. Checked before the confirmation, to spare
    // typing a refused password twice.
    if (password.size() < kMinPasswordBytes) {
        return std::unexpected(wallet_dialogue_error::PasswordTooShort{});
    }
    TALYX_TRY(runtime::SecureBuffer confirmation, prompt(console, "Confirm password: "));
    if (password.text() != confirmation.text()) {
        return std::unexpected(wallet_dialogue_error::PasswordMismatch{});
    }
    // Only the secret key goes into the file. The phrase is not passed on, so it cannot be read
    // back from the wallet later.
    auto file = wallet::keystore::encrypt_keystore_with_params(
        key_pair->secret_bytes(), password.span(), options.kdf_memory_kib, options.kdf_passes,
        options.kdf_lanes);
    if (!file) {
        return std::unexpected(wallet_refusal(file.error()));
    }
    auto json = file->to_json();
    if (!json) {
        return std::unexpected(wallet_refusal(json.error()));
    }
    // Created exclusively: whatever appeared at the path while the operator answered is kept.
    auto written = runtime::write_private_file(path, *json, runtime::ExistingFile::keep);
    if (!written) {
        // Told apart from other write failures because the operator must learn that the phrase
        // just noted does not belong to the wallet now at the path.
        if (written.error().is<runtime::file_error::Exists>()) {
            return std::unexpected(wallet_dialogue_error::WalletAppeared{path.string()});
        }
        return std::unexpected(std::move(written).error());
    }

    say("");
    say("  \u2713 Wallet created and saved to: " + path.string());
    say("  \u2713 Mining address: " + wallet::address::format_address(account));
    say("");
    return account.bytes;
}

}  // namespace

// An empty HOME counts as unset. The user database is asked next, which helps a process started
// without the usual environment.
std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return ".";
}

std::expected<AccountId, WalletDialogueError> load_or_create_wallet(
    const WalletDialogueOptions& options, Console& console) {
    std::filesystem::path folder = options.home / ".talyx";
    // Must come before the wallet is written, as the file is created inside this folder.
    TALYX_TRY_VOID(runtime::create_private_folder(folder));
    std::filesystem::path path = folder / "wallet.json";
    // The status is that of the path itself, without following links. A dangling link therefore
    // counts as present and ends in a read error from open_wallet, not in a new wallet.
    std::error_code error;
    // Anything at the path, even unreadable, is the wallet: it is never replaced.
    if (std::filesystem::symlink_status(path, error).type() !=
            std::filesystem::file_type::not_found &&
        !error) {
        return open_wallet(path, console);
    }
    return create_wallet(options, path, console);
}

}  // namespace talyx::cli
