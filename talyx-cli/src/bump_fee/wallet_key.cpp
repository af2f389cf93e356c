/*
 * Gets a key pair out of a wallet file. load_keypair reads the file into wiped memory, has
 * read_wallet_form tell its form, and passes it to open_plain, which decodes hex, or to
 * open_keystore, which decrypts with a password. Both finish in keypair_from. Faults travel up as
 * finished text, and load_keypair adds the file name to those from reading.
 */
#include "bump_fee/wallet_key.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <talyx/primitives/record/utf8.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/wallet/keystore.hpp>

#include "bump_fee/hex_text.hpp"
#include "bump_fee/records.hpp"

namespace talyx::cli::bump_fee {

namespace {

// A wallet file is a few kilobytes; reading stops past this so that a wrong path (a device, a
// huge file) cannot fill the memory.
constexpr std::size_t kMaxWalletBytes = wallet::KeystoreFile::kMaxJsonBytes + 4096;

using Failure = std::unexpected<std::string>;

// The whole file in wiped memory, or the operating system's description of the fault.
std::expected<runtime::SecureBuffer, std::string> read_wallet_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Failure(std::strerror(errno));
    }
    // The extra byte tells a file of exactly kMaxWalletBytes, which is accepted, from a larger
    // one, which fills the buffer and is refused below instead of being cut unnoticed.
    runtime::SecureBuffer buffer(kMaxWalletBytes + 1);
    std::size_t length = 0;
    // A read may give fewer bytes than asked for, so only a count of 0 marks the end of the file.
    while (length < buffer.size()) {
        const ssize_t count = ::read(fd, buffer.data() + length, buffer.size() - length);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            // Kept because close may overwrite errno before the message is made.
            const int error = errno;
            ::close(fd);
            return Failure(std::strerror(error));
        }
        if (count == 0) {
            break;
        }
        length += static_cast<std::size_t>(count);
    }
    ::close(fd);
    if (length > kMaxWalletBytes) {
        return Failure(fmt::format("file is larger than {} bytes", kMaxWalletBytes));
    }
    const auto bytes = buffer.span().first(length);
    if (primitives::record::find_invalid_utf8(bytes)) {
        return Failure("stream did not contain valid UTF-8");
    }
    // Only the bytes read are handed on; the unused tail of the buffer would otherwise count as
    // text.
    return runtime::SecureBuffer(bytes);
}

std::expected<crypto::KeyPair, std::string> keypair_from(std::span<const std::uint8_t> secret) {
    auto keypair = crypto::KeyPair::from_secret_bytes(secret);
    if (!keypair) {
        return Failure("failed to load keypair: invalid private key");
    }
    return std::move(*keypair);
}

std::expected<crypto::KeyPair, std::string> open_plain(const PlainWallet& plain) {
    auto secret = runtime::from_hex_secret(plain.private_key_hex.text());
    if (!secret) {
        return Failure("invalid private_key_hex in wallet file: " +
                       hex_error_text(secret.error(), plain.private_key_hex.text()));
    }
    return keypair_from(secret->span());
}

std::expected<crypto::KeyPair, std::string> open_keystore(
    std::string_view text, const std::optional<runtime::SecureBuffer>& password, Console& console) {
    // Parsed before the prompt, so a malformed file fails without a password being asked for.
    auto file = wallet::KeystoreFile::from_json(text);
    if (!file) {
        return Failure("invalid wallet file format: " + file.error().message());
    }
    // Declared outside the branch because `key` refers to it until the decryption is done.
    std::optional<runtime::SecureBuffer> typed;
    if (!password) {
        auto line = prompt(console, "Wallet password: ");
        if (!line) {
            return Failure(password_refusal(line.error()));
        }
        typed = std::move(*line);
    }
    const runtime::SecureBuffer& key = password ? *password : *typed;
    // Refused as a prompt would refuse it, so that no password works here that could not be
    // chosen at one.
    if (key.size() > kMaxLineBytes) {
        return Failure(password_too_long());
    }
    auto secret = wallet::keystore::decrypt_keystore(*file, key.span());
    if (!secret) {
        return Failure("failed to load keypair: " + secret.error().message());
    }
    return keypair_from(secret->span());
}

}  // namespace

std::expected<crypto::KeyPair, std::string> load_keypair(
    const std::string& wallet, const std::optional<runtime::SecureBuffer>& password,
    Console& console) {
    auto contents = read_wallet_file(wallet);
    if (!contents) {
        return Failure(fmt::format("cannot read wallet file '{}': {}", wallet, contents.error()));
    }
    auto form = read_wallet_form(contents->text());
    if (!form) {
        return Failure("invalid wallet file format: " + form.error().message());
    }
    // A password given for a plain wallet is not looked at. A third form would need its own branch
    // here, since the std::get below throws on anything but KeystoreText.
    if (const auto* plain = std::get_if<PlainWallet>(&*form)) {
        return open_plain(*plain);
    }
    return open_keystore(std::get<KeystoreText>(*form).text, password, console);
}

}  // namespace talyx::cli::bump_fee
