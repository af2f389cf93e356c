#pragma once

// The document the key generator writes: the encrypted key file with the account it opens.

#include <expected>
#include <string>

#include <talyx/wallet/keystore_file.hpp>
#include <talyx/wallet/wallet_error.hpp>

namespace talyx::cli::keygen {

struct AccountKeys {
    std::string address;
    std::string pubkey_hash_hex;
    std::string public_key_hex;
};

// One JSON object with the keys in byte order at every level, indented by two spaces, without a
// final line break; the key file sits under "keystore".
std::expected<std::string, wallet::WalletError> key_document_text(
    const AccountKeys& account, const wallet::KeystoreFile& keystore);

}  // namespace talyx::cli::keygen
