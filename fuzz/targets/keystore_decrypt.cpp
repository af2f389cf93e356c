// Decrypting a key file read from disk. Its Argon2id costs are capped so that each run stays
// cheap; the zero costs that must fail are kept.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <talyx/wallet/keystore.hpp>
#include <talyx/wallet/keystore_file.hpp>

#include "fuzz_check.hpp"

namespace keystore = talyx::wallet::keystore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file =
        talyx::wallet::KeystoreFile::from_json(talyx::fuzz::Input(data, size).rest_as_text());
    if (!file) {
        return 0;
    }
    file->kdf.m_cost = std::min<std::uint32_t>(file->kdf.m_cost, 64);
    file->kdf.t_cost = std::min<std::uint32_t>(file->kdf.t_cost, 2);
    file->kdf.p_cost = std::min<std::uint32_t>(file->kdf.p_cost, 2);

    // The seeds are sealed under this password, so decryption can succeed.
    constexpr std::string_view kPassword = "fuzz password";
    const auto secret = keystore::decrypt_keystore(
        *file, {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()});
    if (!secret) {
        (void)secret.error().message();
    }
    return 0;
}
