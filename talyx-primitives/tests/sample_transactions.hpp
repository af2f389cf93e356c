/*
 * Supplies the test files with filled hashes, a full-size input, a bare transfer and a seeded
 * generator of records. In RandomRecords, block() builds on header() and transaction(), which draw
 * their fields through any_width, bytes, array and pick. These all share one engine, so each draw
 * shifts those after it: adding or reordering a field changes the later values for the same seed.
 */
#pragma once

// Transactions for tests: small hand-made ones, and random ones that cover every shape of the
// record (absent and present optionals, empty and full lists, every integer width).

#include <cstdint>
#include <random>

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/transaction.hpp>

namespace talyx::primitives::testing {

inline Hash256 filled_hash(std::uint8_t byte) {
    Hash256 hash;
    hash.bytes.fill(byte);
    return hash;
}

inline TxInput standard_input(std::uint8_t seed) {
    // The index repeats the seed and the key bytes are one higher than the signature bytes, so
    // swapped fields show up. A seed of 255 wraps the key bytes to 0.
    return TxInput{filled_hash(seed), seed,
                   Signature{std::vector<std::uint8_t>(Signature::kLength, seed)},
                   PublicKey{std::vector<std::uint8_t>(PublicKey::kLength,
                                                       static_cast<std::uint8_t>(seed + 1))}};
}

// Fields not set here keep Transaction's own defaults, and the size and layout tests count on
// those being zero or empty.
inline Transaction empty_transfer() {
    Transaction tx;
    tx.version = 1;
    tx.tx_type = TxType::transfer;
    return tx;
}

class RandomRecords {
  public:
    explicit RandomRecords(std::uint64_t seed) : engine_(seed) {}

    // Values spread over every variable-length integer width.
    std::uint64_t any_width(std::uint64_t max) {
        // The largest values that fit in 1, 3, 5 and 9 encoded bytes.
        static constexpr std::uint64_t kLimits[] = {250, 65'535, 4'294'967'295ULL,
                                                    18'446'744'073'709'551'615ULL};
        // With a 32-bit max the last two limits both come down to 4294967295, so the full 32-bit
        // range is used in half of the draws.
        std::uint64_t limit = std::min(max, kLimits[pick(4)]);
        return std::uniform_int_distribution<std::uint64_t>(0, limit)(engine_);
    }

    std::vector<std::uint8_t> bytes(std::size_t max_length) {
        // The extra 1 makes max_length itself a possible length, alongside 0.
        std::vector<std::uint8_t> out(pick(max_length + 1));
        for (auto& byte : out) {
            byte = static_cast<std::uint8_t>(engine_());
        }
        return out;
    }

    template <std::size_t N>
    std::array<std::uint8_t, N> array() {
        std::array<std::uint8_t, N> out;
        for (auto& byte : out) {
            byte = static_cast<std::uint8_t>(engine_());
        }
        return out;
    }

    Hash256 hash() { return Hash256{array<32>()}; }

    Transaction transaction() {
        Transaction tx;
        tx.version = static_cast<std::uint32_t>(any_width(0xffff'ffff));
        // Relies on the four types having the values 0 to 3.
        tx.tx_type = static_cast<TxType>(pick(4));
        // Counting down draws the length once; a call to pick in the loop condition would draw
        // again on each pass.
        for (std::size_t i = pick(4); i > 0; --i) {
            // Braced initialisers are evaluated left to right, so the draws keep their order.
            // Lengths up to 300 cross the step from one-byte to three-byte prefixes at 251.
            tx.inputs.push_back(TxInput{hash(), static_cast<std::uint32_t>(any_width(0xffff'ffff)),
                                        Signature{bytes(300)}, PublicKey{bytes(300)}});
        }
        for (std::size_t i = pick(4); i > 0; --i) {
            tx.outputs.push_back(TxOutput{Amount::unchecked(any_width(~0ULL)), hash()});
        }
        tx.nonce = any_width(~0ULL);
        tx.locktime = static_cast<std::uint32_t>(any_width(0xffff'ffff));
        if (pick(2) == 1) {
            tx.memo = array<80>();
        }
        for (std::size_t i = pick(3); i > 0; --i) {
            // Filled whatever the type, because the record stores these outputs for plain types
            // too.
            tx.confidential_outputs.push_back(
                ConfidentialTxOutput{array<32>(), bytes(700), array<32>()});
        }
        if (pick(2) == 1) {
            tx.balance_commitment = array<32>();
        }
        return tx;
    }

    BlockHeader header() {
        return BlockHeader{static_cast<std::uint32_t>(any_width(0xffff'ffff)),
                           hash(),
                           hash(),
                           static_cast<std::uint32_t>(any_width(0xffff'ffff)),
                           static_cast<std::uint32_t>(any_width(0xffff'ffff)),
                           static_cast<std::uint32_t>(any_width(0xffff'ffff))};
    }

    Block block() {
        Block block{header(), {}};
        for (std::size_t i = pick(3); i > 0; --i) {
            block.transactions.push_back(transaction());
        }
        return block;
    }

    // Returns 0 to count - 1. The count must be at least 1, since 0 would wrap the upper bound to
    // the largest size_t.
    std::size_t pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(engine_);
    }

  private:
    std::mt19937_64 engine_;
};

}  // namespace talyx::primitives::testing
