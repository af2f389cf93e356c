// One talyx-keygen run from start to exit (a key pair, one Argon2id derivation at 64 MiB, three
// passes and four lanes on up to four threads, the document written and flushed) against its
// own work done in this process: KeyPair::generate and encrypt_keystore. Wall-clock time, since
// the derivation runs on threads other than the benchmark's own.

#include <array>
#include <string_view>

#include <benchmark/benchmark.h>

#include <talyx/crypto/key_pair.hpp>
#include <talyx/testing/temp_dir.hpp>
#include <talyx/wallet/keystore.hpp>

#include "node_process.hpp"

namespace {

using namespace talyx;

constexpr std::string_view kPassword = "correct horse battery staple";

void BM_Baseline_GenerateAndEncryptInProcess(benchmark::State& state) {
    const std::span<const std::uint8_t> password(
        reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size());
    for (auto _ : state) {
        const auto key_pair = crypto::KeyPair::generate();
        auto file = wallet::keystore::encrypt_keystore(key_pair.secret_bytes(), password);
        if (!file) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(file->ciphertext_hex);
    }
}

void BM_KeygenRun(benchmark::State& state) {
    for (auto _ : state) {
        testing::TempDir folder;
        cli::testing::Launch launch;
        launch.program = TALYX_KEYGEN_BINARY;
        launch.input = cli::testing::StandardInput::pipe;
        launch.separate_error = true;
        launch.working_folder = folder.path();
        cli::testing::NodeProcess keygen(std::move(launch));
        keygen.write_input(std::string(kPassword) + "\n" + std::string(kPassword) + "\n");
        keygen.close_input();
        if (keygen.wait_exit() != 0) {
            state.SkipWithError("talyx-keygen failed");
            break;
        }
    }
}

BENCHMARK(BM_Baseline_GenerateAndEncryptInProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(BM_KeygenRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
