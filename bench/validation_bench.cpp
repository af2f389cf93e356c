// Validation of a ten-input transfer, split as the node runs it: the stateless pass (signatures)
// without the chain lock and the stateful pass (nonce, spent outputs, fee) under it. Baseline:
// the ten signature verifications alone.

#include <map>

#include <benchmark/benchmark.h>

#include <talyx/consensus/validation.hpp>
#include <talyx/crypto/key_pair.hpp>
#include <talyx/crypto/signature.hpp>

namespace {

using namespace talyx;
using consensus::validation::SpentOutput;
using primitives::Hash256;
using primitives::NetworkKind;

// Builds one signed transfer and the outputs it spends in memory, once, and runs all three timings
// on them. The baseline verifies the stored signatures directly, the stateless pass goes through
// check_stateless, and the stateful pass takes a stateless result made beforehand and looks
// outputs up in a MapChain. Setup stays outside the timed loops.
constexpr std::uint32_t kInputs = 10;

// A chain view backed by a map from transaction id and output index to the output. An outpoint
// that is not in the map comes back as an empty optional, not as an error, and no account has a
// recorded nonce.
class MapChain : public consensus::validation::ChainView {
  public:
    std::map<std::pair<Hash256, std::uint32_t>, SpentOutput> outputs;

    std::expected<std::optional<SpentOutput>, consensus::ValidationError> unspent_output(
        const Hash256& txid, std::uint32_t index) const override {
        auto found = outputs.find({txid, index});
        return found == outputs.end() ? std::nullopt : std::optional(found->second);
    }
    std::expected<std::optional<std::uint64_t>, consensus::ValidationError> account_nonce(
        const Hash256&) const override {
        return std::nullopt;
    }
};

struct Fixture {
    MapChain chain;
    primitives::Transaction tx;

    Fixture() {
        auto owner = crypto::KeyPair::from_seed(std::vector<std::uint8_t>(32, 3)).value();
        tx.version = 1;
        tx.tx_type = primitives::TxType::transfer;
        tx.nonce = 1;
        for (std::uint32_t i = 0; i < kInputs; ++i) {
            Hash256 funding;
            funding.bytes.fill(static_cast<std::uint8_t>(i + 1));
            // Input i spends index i of a hash filled with i + 1, so the ten outpoints differ.
            // Together they hold 10 x 1'000'000 = 10'000'000; the single output takes 9'000'000
            // and leaves 1'000'000 as the fee.
            chain.outputs[{funding, i}] = SpentOutput{1'000'000, owner.pubkey_hash(), 1, false};
            tx.inputs.push_back(primitives::TxInput{funding, i, {}, owner.public_key()});
        }
        tx.outputs.push_back(
            primitives::TxOutput{primitives::Amount::unchecked(9'000'000), Hash256{}});
        // Taken once the inputs and output are in place; every input signs this same hash with the
        // one key.
        Hash256 signing_hash = tx.signing_hash(NetworkKind::devnet);
        for (auto& input : tx.inputs) {
            input.signature = owner.sign(signing_hash.bytes).value();
        }
    }

    consensus::validation::ValidationContext context() const {
        return {NetworkKind::devnet, 10, chain, 1, 100, 0};
    }
};

Fixture& fixture() {
    // Built on the first call and shared after that. Each benchmark calls this before its loop, so
    // key generation and signing are not timed.
    static Fixture instance;
    return instance;
}

void BM_BaselineTenSignatures(benchmark::State& state) {
    const auto& tx = fixture().tx;
    Hash256 signing_hash = tx.signing_hash(NetworkKind::devnet);
    for (auto _ : state) {
        for (const auto& input : tx.inputs) {
            benchmark::DoNotOptimize(crypto::verify_signature(
                signing_hash.bytes, input.signature.bytes, input.pubkey.bytes));
        }
    }
}
BENCHMARK(BM_BaselineTenSignatures)->Unit(benchmark::kMicrosecond);

void BM_StatelessPass(benchmark::State& state) {
    const auto& tx = fixture().tx;
    for (auto _ : state) {
        auto result = consensus::validation::check_stateless(NetworkKind::devnet, tx);
        // A rejected transaction may stop the check early, so its time would not stand for the
        // full pass.
        if (result.failure) {
            state.SkipWithError("transaction does not validate");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_StatelessPass)->Unit(benchmark::kMicrosecond);

void BM_StatefulPass(benchmark::State& state) {
    const Fixture& f = fixture();
    // Computed once outside the loop, so that signature checking does not count towards the
    // stateful time.
    auto stateless = consensus::validation::check_stateless(NetworkKind::devnet, f.tx);
    auto context = f.context();
    for (auto _ : state) {
        auto result = consensus::validation::check_stateful(context, f.tx, stateless);
        if (!result) {
            state.SkipWithError("transaction does not validate");
            break;
        }
    }
}
BENCHMARK(BM_StatefulPass)->Unit(benchmark::kMicrosecond);

}  // namespace
