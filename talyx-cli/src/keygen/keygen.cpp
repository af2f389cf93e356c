/*
 * Runs the key generator from the check of the output path to the closing banner. The key pair is
 * made first and stays in memory while the password is asked for twice; it is then encrypted,
 * wrapped in the key document and written in one call. Each step that fails prints one error line
 * and ends the run with status 1, so a failure before the write leaves the output path as it was.
 */
#include "keygen/keygen.hpp"

#include <ostream>
#include <sys/stat.h>

#include <fmt/format.h>

#include <talyx/crypto/key_pair.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/runtime/private_file.hpp>
#include <talyx/wallet/address.hpp>
#include <talyx/wallet/keystore.hpp>

#include "console/separator.hpp"
#include "keygen/key_document.hpp"

namespace talyx::cli::keygen {

namespace {

constexpr std::size_t kMinPasswordBytes = 8;
constexpr int kFailed = 1;

// Anything at the path itself counts, a dangling symbolic link too.
bool something_at(const std::string& path) {
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0;
}

// Gives back the failing exit status, so that a caller can report and leave in one statement.
int fail(std::ostream& err, std::string_view message) {
    err << "error: " << message << "\n" << std::flush;
    return kFailed;
}

int already_exists(std::ostream& err, const std::string& path) {
    return fail(err, fmt::format("'{}' already exists \u2014 use --force to overwrite", path));
}

// The address and the hex hash are two spellings of the same public key hash; the public key
// itself is kept in full beside them.
AccountKeys account_keys(const crypto::KeyPair& key_pair) {
    const primitives::Hash256 account = key_pair.pubkey_hash();
    return AccountKeys{wallet::address::format_address(account), account.to_hex(),
                       runtime::to_hex(key_pair.public_key().bytes)};
}

// The operating system's description of why the file could not be written.
std::string reason_of(const runtime::FileError& error) {
    // Each kind of file error must have a `reason` member; a new kind without one does not compile
    // here.
    return std::visit([](const auto& failure) { return failure.reason; }, error.variant());
}

void print_banner(std::ostream& out, const std::string& path, const AccountKeys& account) {
    // The title line is padded by hand to the 59 columns of kSeparator: 8 spaces, 42 characters of
    // text and 9 spaces. A changed title needs its padding changed with it, or the right-hand bar
    // moves out of line.
    out << "\u2554" << kSeparator << "\u2557\n"
        << "\u2551        Talyx Network \u2014 Encrypted Wallet Generated         \u2551\n"
        << "\u255a" << kSeparator << "\u255d\n"
        << "\n"
        << "  Address:      " << account.address << "\n"
        << "  Pubkey hash:  " << account.pubkey_hash_hex << "\n"
        << "  Encryption:   Argon2id + XChaCha20-Poly1305\n"
        << "\n"
        << "  Wallet saved \u2192 " << path << "\n"
        << "\n"
        << "  Private key is ENCRYPTED \u2014 you need your password to unlock it.\n"
        << "\n"
        << "  To start mining with this address:\n"
        << "    talyx-node --mine --miner-address " << account.address << "\n"
        << std::flush;
}

}  // namespace

int run_keygen(const KeygenArgs& args, Console& console, std::ostream& out, std::ostream& err) {
    // Checked before anything is asked, so that the operator does not type a password twice for a
    // file that would be refused. The write below decides again, because the path can be taken
    // while the prompts wait.
    if (!args.force && something_at(args.out)) {
        return already_exists(err, args.out);
    }
    const crypto::KeyPair key_pair = crypto::KeyPair::generate();
    const AccountKeys account = account_keys(key_pair);

    auto password = prompt(console, "Enter password to encrypt wallet: ");
    if (!password) {
        return fail(err, password_refusal(password.error()));
    }
    // A short password is refused here, before the confirmation is asked for.
    if (password->size() < kMinPasswordBytes) {
        return fail(err, "password must be at least 8 characters");
    }
    auto confirmation = prompt(console, "Confirm password: ");
    if (!confirmation) {
        return fail(err, password_refusal(confirmation.error()));
    }
    if (password->text() != confirmation->text()) {
        return fail(err, "passwords do not match");
    }

    auto keystore = wallet::keystore::encrypt_keystore(key_pair.secret_bytes(), password->span());
    if (!keystore) {
        return fail(err, "failed to encrypt keystore: " + keystore.error().message());
    }
    auto document = key_document_text(account, *keystore);
    if (!document) {
        return fail(err, "failed to encrypt keystore: " + document.error().message());
    }
    // The document is complete by now, so an encryption failure cannot cost an existing file its
    // contents, even with --force.
    auto written = runtime::write_private_file(
        args.out, *document,
        args.force ? runtime::ExistingFile::replace : runtime::ExistingFile::keep);
    if (!written) {
        // Without --force a file that appeared since the check is kept as well.
        if (written.error().is<runtime::file_error::Exists>()) {
            return already_exists(err, args.out);
        }
        return fail(err,
                    fmt::format("failed to write '{}': {}", args.out, reason_of(written.error())));
    }
    // The banner comes after the write, so it does not announce a wallet that was not saved.
    print_banner(out, args.out, account);
    // The banner ends with a flush, so a failed write shows in the stream's state by now. The
    // status is 1 although the key file stays in place.
    if (!out) {
        // The key file is good; only the address was not shown.
        return fail(err, fmt::format("cannot show the new address on standard output; the key "
                                     "file is saved at '{}'",
                                     args.out));
    }
    return 0;
}

}  // namespace talyx::cli::keygen
