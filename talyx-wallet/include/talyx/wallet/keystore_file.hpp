#pragma once

// The encrypted key file as a document: the Argon2id parameters, the XChaCha20-Poly1305 nonce and
// the ciphertext of a key pair's secret. Its JSON form is an external format; the writer's output
// is byte-exact.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/runtime/debug.hpp>
#include <talyx/wallet/wallet_error.hpp>

namespace talyx::wallet {

struct KdfParams {
    static constexpr std::string_view debug_name = "KdfParams";

    std::string algorithm;
    std::string salt_hex;
    std::uint32_t m_cost = 0;  // memory in KiB
    std::uint32_t t_cost = 0;  // passes
    std::uint32_t p_cost = 0;  // lanes

    auto debug_fields() const {
        return std::tuple{
            runtime::debug::field("algorithm", algorithm),
            runtime::debug::field("salt_hex", salt_hex), runtime::debug::field("m_cost", m_cost),
            runtime::debug::field("t_cost", t_cost), runtime::debug::field("p_cost", p_cost)};
    }
    bool operator==(const KdfParams&) const = default;
};

struct CipherParams {
    static constexpr std::string_view debug_name = "CipherParams";

    std::string algorithm;
    std::string nonce_hex;

    auto debug_fields() const {
        return std::tuple{runtime::debug::field("algorithm", algorithm),
                          runtime::debug::field("nonce_hex", nonce_hex)};
    }
    bool operator==(const CipherParams&) const = default;
};

struct KeystoreFile {
    static constexpr std::string_view debug_name = "KeystoreFile";
    // A key file is a few hundred bytes; anything beyond this is refused unparsed.
    static constexpr std::size_t kMaxJsonBytes = std::size_t{1} << 20;

    std::uint32_t version = 0;
    std::string id;
    std::uint64_t created_at = 0;  // seconds since the UNIX epoch
    KdfParams kdf;
    CipherParams cipher;
    std::string ciphertext_hex;  // ciphertext followed by the 16-byte tag

    // Two-space indented JSON with the keys in declaration order and no final line break.
    std::expected<std::string, WalletError> to_json() const;

    // Accepts the keys in any order (others are ignored) or an array of the values in
    // declaration order, for the inner objects too; a missing or repeated key is refused.
    static std::expected<KeystoreFile, WalletError> from_json(std::string_view text);

    auto debug_fields() const {
        return std::tuple{runtime::debug::field("version", version),
                          runtime::debug::field("id", id),
                          runtime::debug::field("created_at", created_at),
                          runtime::debug::field("kdf", kdf),
                          runtime::debug::field("cipher", cipher),
                          runtime::debug::field("ciphertext_hex", ciphertext_hex)};
    }
    bool operator==(const KeystoreFile&) const = default;
};

}  // namespace talyx::wallet
