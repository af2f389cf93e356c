#include "keygen/key_document.hpp"

#include <nlohmann/json.hpp>

namespace talyx::cli::keygen {

std::expected<std::string, wallet::WalletError> key_document_text(
    const AccountKeys& account, const wallet::KeystoreFile& keystore) {
    // The key file's own writer gives its members; this map keeps every object's keys in byte
    // order.
    TALYX_TRY(const std::string keystore_text, keystore.to_json());
    nlohmann::json keystore_members = nlohmann::json::parse(keystore_text, nullptr, false);
    if (keystore_members.is_discarded()) {
        return std::unexpected(
            wallet::wallet_error::KeystoreEncryption{"the key file's text is not JSON"});
    }
    const nlohmann::json document = {
        {"address", account.address},
        {"encryption", "argon2id + xchacha20-poly1305"},
        {"keystore", std::move(keystore_members)},
        {"note", "Private key is encrypted. You need your password to use this wallet."},
        {"pubkey_hash_hex", account.pubkey_hash_hex},
        {"public_key_hex", account.public_key_hex},
    };
    // The values are ASCII; the replacing handler only keeps the dump from throwing.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace talyx::cli::keygen
