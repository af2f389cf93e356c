/*
 * Writes a KeystoreFile as indented JSON. Each object is built by pairing a key list with its
 * values, and the finished KDF and cipher objects become values of the outer one.
 */
#include <exception>
#include <utility>

#include <talyx/wallet/keystore_file.hpp>

#include "keystore/json_fields.hpp"

namespace talyx::wallet {

namespace {

using keystore::Json;

// N is deduced from the key list alone: a surplus value does not compile, but a missing one would
// be written as null. The values must therefore follow the order of the keys.
template <std::size_t N>
Json object_of(const std::array<std::string_view, N>& keys, std::array<Json, N> values) {
    Json object = Json::object();
    for (std::size_t i = 0; i < N; ++i) {
        object[std::string(keys[i])] = std::move(values[i]);
    }
    return object;
}

}  // namespace

std::expected<std::string, WalletError> KeystoreFile::to_json() const {
    try {
        const Json document =
            object_of(keystore::kFileKeys,
                      {version, id, created_at,
                       object_of(keystore::kKdfKeys,
                                 {kdf.algorithm, kdf.salt_hex, kdf.m_cost, kdf.t_cost, kdf.p_cost}),
                       object_of(keystore::kCipherKeys, {cipher.algorithm, cipher.nonce_hex}),
                       ciphertext_hex});
        return document.dump(2);
    } catch (const std::exception& error) {
        // The writer refuses text that is not UTF-8.
        return std::unexpected(wallet_error::KeystoreEncryption{error.what()});
    }
}

}  // namespace talyx::wallet
