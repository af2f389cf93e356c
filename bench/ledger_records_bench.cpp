// Record encoding, canonical hashing and header hashing of the ledger's records. Baselines:
// copying the same number of bytes (for encode and decode) and one SHA-256 pass over the
// canonical bytes (for the txid).

#include <cstring>

#include <benchmark/benchmark.h>

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/primitives/sha256.hpp>

namespace {

using namespace talyx::primitives;

// Builds the one transaction that the copy, encode, decode, SHA-256 and txid benchmarks all work
// on, so their figures can be compared. Changing its shape shifts all of them together.
Transaction hundred_input_transfer() {
    Transaction tx;
    tx.version = 1;
    tx.tx_type = TxType::transfer;
    for (std::uint32_t i = 0; i < 100; ++i) {
        Hash256 previous;
        // Input i gets a hash filled with the byte i and the index i, so input 3 holds all 0x03
        // bytes and index 3. With i at most 99 the cast loses nothing and no two inputs spend the
        // same outpoint.
        previous.bytes.fill(static_cast<std::uint8_t>(i));
        tx.inputs.push_back(
            TxInput{previous, i, Signature{std::vector<std::uint8_t>(Signature::kLength, 0x5a)},
                    PublicKey{std::vector<std::uint8_t>(PublicKey::kLength, 0xa5)}});
    }
    tx.outputs.assign(2, TxOutput{Amount::unchecked(123'456'789), Hash256{}});
    tx.nonce = 42;
    return tx;
}

void BM_BaselineCopy(benchmark::State& state) {
    // Encoded once before the loop, so only the copy is timed.
    auto bytes = encoding::encode_transaction(hundred_input_transfer());
    std::vector<std::uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so it can't drop the memcpy as a dead
        // store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BaselineCopy);

void BM_EncodeTransaction100Inputs(benchmark::State& state) {
    Transaction tx = hundred_input_transfer();
    // Taken from the encodings made in the loop; the transaction never changes, so the last length
    // stands for each pass.
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = encoding::encode_transaction(tx);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeTransaction100Inputs);

void BM_DecodeTransaction100Inputs(benchmark::State& state) {
    auto bytes = encoding::encode_transaction(hundred_input_transfer());
    for (auto _ : state) {
        // The decoded result is destroyed at the end of each pass, so the timing covers its
        // teardown as well as the parsing.
        auto tx = encoding::decode_transaction(bytes);
        benchmark::DoNotOptimize(tx);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeTransaction100Inputs);

void BM_BaselineSha256OfCanonicalBytes(benchmark::State& state) {
    // Serialized outside the loop, which leaves the hash alone in the measurement.
    auto bytes = hundred_input_transfer().unsigned_bytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sha256::hash(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BaselineSha256OfCanonicalBytes);

void BM_Txid100Inputs(benchmark::State& state) {
    Transaction tx = hundred_input_transfer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tx.txid());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tx.canonical_size()));
}
BENCHMARK(BM_Txid100Inputs);

BlockHeader sample_header() {
    BlockHeader header;
    header.version = 1;
    header.prev_block_hash.bytes.fill(0x11);
    header.merkle_root.bytes.fill(0x22);
    header.timestamp = 1'765'000'000;
    header.difficulty_target = 0x1f00ffff;
    return header;
}

void BM_BlockHeaderHash(benchmark::State& state) {
    BlockHeader header = sample_header();
    for (auto _ : state) {
        // A new nonce each pass gives every hash a different input.
        ++header.nonce;
        benchmark::DoNotOptimize(header.hash());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BlockHeaderHash);

void BM_BlockHeaderHashWithMidstate(benchmark::State& state) {
    // The midstate is built once, outside the timing; each pass supplies only a nonce, starting at
    // 1. The cost of the setup is therefore not in the reported rate.
    sha256::HeaderMidstate midstate(sample_header().serialize());
    std::uint32_t nonce = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(midstate.double_hash(++nonce));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BlockHeaderHashWithMidstate);

}  // namespace
