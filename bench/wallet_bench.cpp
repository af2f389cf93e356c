// Unlocking a key file at the default costs (Argon2id, 64 MiB, three passes, four lanes, run on
// four threads), beside the baseline measured in the same process: the same Argon2id derivation
// through libargon2 with all four lanes on one thread. Wall-clock time, since the work runs on
// threads other than the benchmark's own.

#include <argon2.h>
#include <array>
#include <cstdint>
#include <string_view>

#include <benchmark/benchmark.h>

#include <talyx/runtime/hex.hpp>
#include <talyx/wallet/keystore.hpp>

namespace keystore = talyx::wallet::keystore;

namespace {

constexpr std::string_view kPassword = "correct horse battery staple";

std::span<const std::uint8_t> password_bytes() {
    return {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()};
}

const talyx::wallet::KeystoreFile& default_file() {
    static const auto file =
        keystore::encrypt_keystore(std::array<std::uint8_t, 32>{1, 2, 3}, password_bytes()).value();
    return file;
}

void BM_Baseline_Argon2idOneThread(benchmark::State& state) {
    const auto salt = talyx::runtime::from_hex(default_file().kdf.salt_hex).value();
    std::array<std::uint8_t, keystore::kKeyLength> key{};
    for (auto _ : state) {
        argon2_context context{
            .out = key.data(),
            .outlen = key.size(),
            .pwd = const_cast<std::uint8_t*>(password_bytes().data()),
            .pwdlen = static_cast<std::uint32_t>(kPassword.size()),
            .salt = const_cast<std::uint8_t*>(salt.data()),
            .saltlen = static_cast<std::uint32_t>(salt.size()),
            .secret = nullptr,
            .secretlen = 0,
            .ad = nullptr,
            .adlen = 0,
            .t_cost = keystore::kDefaultPasses,
            .m_cost = keystore::kDefaultMemoryKib,
            .lanes = keystore::kDefaultLanes,
            .threads = 1,
            .version = ARGON2_VERSION_13,
            .allocate_cbk = nullptr,
            .free_cbk = nullptr,
            .flags = ARGON2_DEFAULT_FLAGS,
        };
        if (argon2_ctx(&context, Argon2_id) != ARGON2_OK) {
            state.SkipWithError("argon2 failed");
            break;
        }
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Baseline_Argon2idOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnlockKeyFile(benchmark::State& state) {
    const auto& file = default_file();
    for (auto _ : state) {
        auto secret = keystore::decrypt_keystore(file, password_bytes());
        if (!secret) {
            state.SkipWithError("unlock failed");
            break;
        }
        benchmark::DoNotOptimize(secret->data());
    }
}
BENCHMARK(BM_UnlockKeyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
