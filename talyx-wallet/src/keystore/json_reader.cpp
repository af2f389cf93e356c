#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include <talyx/wallet/keystore_file.hpp>

#include "keystore/json_fields.hpp"

namespace talyx::wallet {

namespace {

using keystore::Json;

std::unexpected<WalletError> invalid(std::string text) {
    return std::unexpected<WalletError>(wallet_error::InvalidKeystore{std::move(text)});
}

// Parses the text, refusing an object that names a key twice: the JSON reader alone would keep
// the last value silently.
std::expected<Json, WalletError> parse_document(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> repeated;
    const Json::parser_callback_t track_keys = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.back().insert(parsed.get<std::string>()).second && !repeated) {
                    repeated = parsed.get<std::string>();
                }
                break;
            default:
                break;
        }
        return true;
    };
    try {
        Json document = Json::parse(text.begin(), text.end(), track_keys);
        if (repeated) {
            return invalid(fmt::format("repeated key \"{}\"", *repeated));
        }
        return document;
    } catch (const std::exception& error) {
        return invalid(error.what());
    }
}

// The values of a record, in declaration order: from an object by key, or from an array of
// exactly as many values.
template <std::size_t N>
std::expected<std::array<const Json*, N>, WalletError> members(
    const Json& value, std::string_view record, const std::array<std::string_view, N>& keys) {
    std::array<const Json*, N> found{};
    if (value.is_array() && value.size() == N) {
        for (std::size_t i = 0; i < N; ++i) {
            found[i] = &value[i];
        }
        return found;
    }
    if (!value.is_object()) {
        return invalid(fmt::format("{} must be an object or an array of {} values", record, N));
    }
    for (std::size_t i = 0; i < N; ++i) {
        const auto member = value.find(std::string(keys[i]));
        if (member == value.end()) {
            return invalid(fmt::format("missing key \"{}\" in {}", keys[i], record));
        }
        found[i] = &*member;
    }
    return found;
}

template <typename Unsigned>
std::expected<Unsigned, WalletError> read_unsigned(const Json& value, std::string_view key) {
    constexpr auto kMax = std::numeric_limits<Unsigned>::max();
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > kMax) {
        return invalid(fmt::format("\"{}\" must be an integer from 0 to {}", key, kMax));
    }
    return static_cast<Unsigned>(value.get<std::uint64_t>());
}

std::expected<std::string, WalletError> read_string(const Json& value, std::string_view key) {
    if (!value.is_string()) {
        return invalid(fmt::format("\"{}\" must be a string", key));
    }
    return value.get<std::string>();
}

std::expected<KdfParams, WalletError> read_kdf(const Json& value) {
    TALYX_TRY(const auto fields, members(value, "kdf", keystore::kKdfKeys));
    const auto& [algorithm, salt_hex, m_cost, t_cost, p_cost] = fields;
    KdfParams kdf;
    TALYX_TRY(kdf.algorithm, read_string(*algorithm, "algorithm"));
    TALYX_TRY(kdf.salt_hex, read_string(*salt_hex, "salt_hex"));
    TALYX_TRY(kdf.m_cost, read_unsigned<std::uint32_t>(*m_cost, "m_cost"));
    TALYX_TRY(kdf.t_cost, read_unsigned<std::uint32_t>(*t_cost, "t_cost"));
    TALYX_TRY(kdf.p_cost, read_unsigned<std::uint32_t>(*p_cost, "p_cost"));
    return kdf;
}

std::expected<CipherParams, WalletError> read_cipher(const Json& value) {
    TALYX_TRY(const auto fields, members(value, "cipher", keystore::kCipherKeys));
    const auto& [algorithm, nonce_hex] = fields;
    CipherParams cipher;
    TALYX_TRY(cipher.algorithm, read_string(*algorithm, "algorithm"));
    TALYX_TRY(cipher.nonce_hex, read_string(*nonce_hex, "nonce_hex"));
    return cipher;
}

}  // namespace

std::expected<KeystoreFile, WalletError> KeystoreFile::from_json(std::string_view text) {
    if (text.size() > kMaxJsonBytes) {
        return invalid(fmt::format("key file of {} bytes exceeds the limit of {} bytes",
                                   text.size(), kMaxJsonBytes));
    }
    TALYX_TRY(const Json document, parse_document(text));
    TALYX_TRY(const auto fields, members(document, "key file", keystore::kFileKeys));
    const auto& [version, id, created_at, kdf, cipher, ciphertext_hex] = fields;
    KeystoreFile file;
    TALYX_TRY(file.version, read_unsigned<std::uint32_t>(*version, "version"));
    TALYX_TRY(file.id, read_string(*id, "id"));
    TALYX_TRY(file.created_at, read_unsigned<std::uint64_t>(*created_at, "created_at"));
    TALYX_TRY(file.kdf, read_kdf(*kdf));
    TALYX_TRY(file.cipher, read_cipher(*cipher));
    TALYX_TRY(file.ciphertext_hex, read_string(*ciphertext_hex, "ciphertext_hex"));
    return file;
}

}  // namespace talyx::wallet
