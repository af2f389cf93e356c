/*
 * Parses the text of a key file into a KeystoreFile. Constant shapes pair the JSON keys with
 * struct members, and from_json hands the outermost one to the shared record reader. Whether the
 * version and algorithm names are supported is not judged here but in decrypt_keystore.
 */
#include <fmt/format.h>

#include <talyx/runtime/json/record_reader.hpp>
#include <talyx/wallet/keystore_file.hpp>

#include "keystore/json_fields.hpp"

namespace talyx::wallet {

namespace {

namespace json = runtime::json;
using keystore::kCipherKeys;
using keystore::kFileKeys;
using keystore::kKdfKeys;

std::unexpected<WalletError> invalid(std::string text) {
    return std::unexpected<WalletError>(wallet_error::InvalidKeystore{std::move(text)});
}

// Keys are picked by index, so reordering kKdfKeys without this list would bind a key to the wrong
// member, and among the integer costs nothing would report it.
const json::RecordShape<KdfParams> kKdfShape{
    "KdfParams",
    {json::field(kKdfKeys[0], &KdfParams::algorithm),
     json::field(kKdfKeys[1], &KdfParams::salt_hex), json::field(kKdfKeys[2], &KdfParams::m_cost),
     json::field(kKdfKeys[3], &KdfParams::t_cost), json::field(kKdfKeys[4], &KdfParams::p_cost)},
};

const json::RecordShape<CipherParams> kCipherShape{
    "CipherParams",
    {json::field(kCipherKeys[0], &CipherParams::algorithm),
     json::field(kCipherKeys[1], &CipherParams::nonce_hex)},
};

// Built from the two shapes above and must follow them: objects at namespace scope in one file are
// initialised in order of definition.
const json::RecordShape<KeystoreFile> kFileShape{
    "KeystoreFile",
    {json::field(kFileKeys[0], &KeystoreFile::version),
     json::field(kFileKeys[1], &KeystoreFile::id),
     json::field(kFileKeys[2], &KeystoreFile::created_at),
     json::nested(kFileKeys[3], &KeystoreFile::kdf, kKdfShape),
     json::nested(kFileKeys[4], &KeystoreFile::cipher, kCipherShape),
     json::field(kFileKeys[5], &KeystoreFile::ciphertext_hex)},
};

}  // namespace

std::expected<KeystoreFile, WalletError> KeystoreFile::from_json(std::string_view text) {
    // Checked before parsing, so an oversized text costs no parsing work; a text of exactly
    // kMaxJsonBytes is still accepted.
    if (text.size() > kMaxJsonBytes) {
        return invalid(fmt::format("key file of {} bytes exceeds the limit of {} bytes",
                                   text.size(), kMaxJsonBytes));
    }
    auto file = json::read_whole_record(text, kFileShape);
    if (!file)
        return invalid(file.error().message());
    return std::move(*file);
}

}  // namespace talyx::wallet
