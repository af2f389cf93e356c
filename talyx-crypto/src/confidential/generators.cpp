/*
 * Derives the fixed points behind commitments and range proofs and keeps a multiplication table
 * for each. The value generator is hashed from a label, the blinding generator is the base point,
 * and the vector generators come from a SHAKE256 stream per party and letter. The single points
 * and tables live in function-local statics, the party tables in a cache behind a mutex.
 */
#include "confidential/generators.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include <talyx/crypto/keccak.hpp>

#include "ristretto/ristretto.hpp"
#include "transcript/ascii.hpp"

namespace talyx::crypto::confidential {

namespace {

ristretto::FixedBaseTable single_table(const ristretto::Point& point) {
    return ristretto::make_fixed_base_tables(std::span(&point, 1)).front();
}

struct PartyCache {
    std::mutex mutex;
    std::array<std::unique_ptr<const PartyGeneratorTables>, kMaxParties> parties;
};

}  // namespace

const ristretto::Point& value_generator() {
    // Hashing to the group gives a point whose discrete logarithm to the base point nobody knows.
    // Commitments bind their value only while that holds.
    static const ristretto::Point h = ristretto::from_uniform_bytes(
        Sha3_512::hash(transcript::ascii_bytes("talyx-pedersen-H-v1")));
    return h;
}

const ristretto::FixedBaseTable& value_generator_table() {
    static const ristretto::FixedBaseTable table = single_table(value_generator());
    return table;
}

const ristretto::FixedBaseTable& blinding_generator_table() {
    static const ristretto::FixedBaseTable table = single_table(ristretto::Point::base());
    return table;
}

std::vector<ristretto::Point> derive_party_points(char stream, std::uint32_t party) {
    Shake256 chain;
    chain.absorb(transcript::ascii_bytes("GeneratorsChain"));
    // The stream letter, then the party in little-endian order: 'G' and party 1 give 47 01 00 00
    // 00 in hex. Prover and verifier must derive the same points, so these bytes cannot change.
    const std::array<std::uint8_t, 5> label = {
        static_cast<std::uint8_t>(stream), static_cast<std::uint8_t>(party),
        static_cast<std::uint8_t>(party >> 8), static_cast<std::uint8_t>(party >> 16),
        static_cast<std::uint8_t>(party >> 24)};
    chain.absorb(label);
    std::vector<ristretto::Point> points;
    points.reserve(kBitsPerValue);
    std::array<std::uint8_t, 64> uniform{};
    for (std::size_t i = 0; i < kBitsPerValue; ++i) {
        // Each squeeze continues the same output stream, so point i comes from bytes 64i to 64i +
        // 63.
        chain.squeeze(uniform);
        points.push_back(ristretto::from_uniform_bytes(uniform));
    }
    return points;
}

const PartyGeneratorTables& party_generator_tables(std::uint32_t party) {
    static PartyCache cache;
    const std::lock_guard lock(cache.mutex);
    // The index is not checked here. The lock is held while building, so a party's tables are
    // built once, and the returned reference outlives the lock because a filled slot is never
    // replaced.
    auto& slot = cache.parties[party];
    if (!slot) {
        slot = std::make_unique<const PartyGeneratorTables>(PartyGeneratorTables{
            ristretto::make_fixed_base_tables(derive_party_points('G', party)),
            ristretto::make_fixed_base_tables(derive_party_points('H', party))});
    }
    return *slot;
}

}  // namespace talyx::crypto::confidential
