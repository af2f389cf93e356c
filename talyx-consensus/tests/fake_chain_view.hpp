/*
 * Supplies an in-memory ChainView for validation tests, along with keys and hashes built from a
 * single byte. A test fills the public maps, and the lookups answer from them or, once failing is
 * set, with a storage error.
 */
#pragma once

#include <map>
#include <utility>
#include <vector>

#include <talyx/consensus/validation.hpp>
#include <talyx/crypto/key_pair.hpp>

namespace talyx::consensus::testing {

using primitives::Hash256;
using validation::SpentOutput;

// The tests' keys and ids: a key pair made from 32 copies of a byte, and a hash of 32.
inline crypto::KeyPair key(std::uint8_t byte) {
    return crypto::KeyPair::from_seed(std::vector<std::uint8_t>(32, byte)).value();
}

inline Hash256 filled(std::uint8_t byte) {
    Hash256 hash;
    hash.bytes.fill(byte);
    return hash;
}

// The chain as a pair of maps.
class FakeChain : public validation::ChainView {
  public:
    std::map<std::pair<Hash256, std::uint32_t>, SpentOutput> outputs;
    std::map<Hash256, std::uint64_t> nonces;
    // Applies to both lookups and is tested before the maps, so even an entry that exists yields
    // the error.
    bool failing = false;

    std::expected<std::optional<SpentOutput>, ValidationError> unspent_output(
        const Hash256& txid, std::uint32_t index) const override {
        if (failing) {
            return std::unexpected(storage_failure());
        }
        auto found = outputs.find({txid, index});
        // A missing output is a successful answer holding nullopt, which callers can tell apart
        // from a failed read.
        return found == outputs.end() ? std::nullopt : std::optional(found->second);
    }
    std::expected<std::optional<std::uint64_t>, ValidationError> account_nonce(
        const Hash256& account) const override {
        if (failing) {
            return std::unexpected(storage_failure());
        }
        auto found = nonces.find(account);
        return found == nonces.end() ? std::nullopt : std::optional(found->second);
    }

    // Public and static, so a test can build the same error to compare with what validation
    // returns.
    static ValidationError storage_failure() {
        return validation_error::Storage{
            runtime::RenderedError{"database error: disk", "Database(\"disk\")"}};
    }
};

}  // namespace talyx::consensus::testing
