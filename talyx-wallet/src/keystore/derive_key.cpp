#include <algorithm>
#include <argon2.h>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include <talyx/runtime/hex.hpp>
#include <talyx/wallet/keystore.hpp>

namespace talyx::wallet::keystore {

namespace {

// Refuses the costs of a hostile file before Argon2 allocates or runs anything.
std::optional<std::string> beyond_limits(const KdfParams& params) {
    if (params.m_cost > kMaxMemoryKib) {
        return fmt::format("m_cost {} KiB exceeds the limit of {} KiB", params.m_cost,
                           kMaxMemoryKib);
    }
    if (params.t_cost > kMaxPasses) {
        return fmt::format("t_cost {} exceeds the limit of {}", params.t_cost, kMaxPasses);
    }
    if (params.p_cost > kMaxLanes) {
        return fmt::format("p_cost {} exceeds the limit of {}", params.p_cost, kMaxLanes);
    }
    return std::nullopt;
}

// Argon2's own parameter checks, in the order the key file's errors are reported (libargon2
// would report a short salt first).
int check_costs(const KdfParams& params) {
    if (params.m_cost < 8 || params.m_cost < 8 * params.p_cost) {
        return ARGON2_MEMORY_TOO_LITTLE;
    }
    if (params.t_cost == 0) {
        return ARGON2_TIME_TOO_SMALL;
    }
    if (params.p_cost == 0) {
        return ARGON2_LANES_TOO_FEW;
    }
    return ARGON2_OK;
}

std::unexpected<WalletError> argon2_failure(int code) {
    return std::unexpected<WalletError>(
        wallet_error::KeystoreEncryption{argon2_error_message(code)});
}

// One thread per lane, as far as the machine has cores; the threads do not change the result.
std::uint32_t thread_count(std::uint32_t lanes) {
    const std::uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(lanes, cores);
}

}  // namespace

std::expected<runtime::SecretArray<kKeyLength>, WalletError> derive_key(
    std::span<const std::uint8_t> password, const KdfParams& params) {
    auto salt = runtime::from_hex(params.salt_hex);
    if (!salt) {
        return std::unexpected(wallet_error::InvalidKeystore{"bad salt hex"});
    }
    if (auto refusal = beyond_limits(params)) {
        return std::unexpected(wallet_error::InvalidKeystore{std::move(*refusal)});
    }
    if (const int code = check_costs(params); code != ARGON2_OK) {
        return argon2_failure(code);
    }
    constexpr std::size_t kMaxInput = std::numeric_limits<std::uint32_t>::max();
    if (password.size() > kMaxInput) {
        return argon2_failure(ARGON2_PWD_TOO_LONG);
    }
    if (salt->size() > kMaxInput) {
        return argon2_failure(ARGON2_SALT_TOO_LONG);
    }

    runtime::SecretArray<kKeyLength> key;
    argon2_context context{
        .out = key.data(),
        .outlen = kKeyLength,
        // libargon2 only reads the password; its interface is not const-qualified.
        .pwd = const_cast<std::uint8_t*>(password.data()),
        .pwdlen = static_cast<std::uint32_t>(password.size()),
        .salt = salt->data(),
        .saltlen = static_cast<std::uint32_t>(salt->size()),
        .secret = nullptr,
        .secretlen = 0,
        .ad = nullptr,
        .adlen = 0,
        .t_cost = params.t_cost,
        .m_cost = params.m_cost,
        .lanes = params.p_cost,
        .threads = thread_count(params.p_cost),
        .version = ARGON2_VERSION_13,
        .allocate_cbk = nullptr,
        .free_cbk = nullptr,
        .flags = ARGON2_DEFAULT_FLAGS,
    };
    if (const int code = argon2_ctx(&context, Argon2_id); code != ARGON2_OK) {
        // The partial output is wiped with the key.
        return argon2_failure(code);
    }
    return key;
}

}  // namespace talyx::wallet::keystore
