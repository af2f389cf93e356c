/*
 * Checks the keyed hash that turns a block hash into a table index value, using inputs shaped like
 * real block hashes, whose first 8 bytes are zeros. The tests cover collisions between close
 * inputs, the influence of word order and key, and the key that default-built hashers share within
 * the process.
 */
#include <cstddef>
#include <cstdint>
#include <set>

#include <gtest/gtest.h>

#include <talyx/node/hash256_hasher.hpp>

namespace talyx::node {
namespace {

using primitives::Hash256;

const Hash256Hasher::Key kZeroKey{};
const Hash256Hasher::Key kSomeKey{0x0123456789abcdef, 0xfedcba9876543210, 0x0f1e2d3c4b5a6978,
                                  0x8796a5b4c3d2e1f0};

// A block hash: its first 8 bytes are the proof-of-work zeros, the rest is fixed filler.
Hash256 block_like_hash() {
    Hash256 hash;
    for (std::size_t i = 8; i < hash.bytes.size(); ++i) {
        // Runs from 0xa8 to 0xbf without repeats, so the three filled words differ and swapping
        // two of them changes the hash.
        hash.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
    }
    return hash;
}

TEST(Hash256Hasher, HashesThatDifferInOneByteAfterTheZerosNeverCollide) {
    for (const auto& key : {kZeroKey, kSomeKey}) {
        // Both ends of each 8-byte word after the zeros, and one position next to the last.
        for (std::size_t position : {8, 15, 16, 23, 24, 30, 31}) {
            SCOPED_TRACE(position);
            std::set<std::size_t> values;
            Hash256 hash = block_like_hash();
            for (int value = 0; value < 256; ++value) {
                hash.bytes[position] = static_cast<std::uint8_t>(value);
                values.insert(Hash256Hasher::keyed(hash, key));
            }
            EXPECT_EQ(values.size(), 256u);
        }
    }
}

TEST(Hash256Hasher, SwappedWordsAndOtherKeysGiveOtherValues) {
    Hash256 hash = block_like_hash();
    Hash256 swapped = hash;
    // The second and fourth words trade places.
    for (std::size_t i = 0; i < 8; ++i) {
        std::swap(swapped.bytes[8 + i], swapped.bytes[24 + i]);
    }
    ASSERT_NE(hash, swapped);
    EXPECT_NE(Hash256Hasher::keyed(hash, kSomeKey), Hash256Hasher::keyed(swapped, kSomeKey));
    EXPECT_NE(Hash256Hasher::keyed(hash, kSomeKey), Hash256Hasher::keyed(hash, kZeroKey));
}

TEST(Hash256Hasher, TheProcessKeyGivesOneValuePerHash) {
    const Hash256Hasher hasher;
    Hash256 other = block_like_hash();
    other.bytes[31] ^= 1;
    // Two separately built hashers must agree, or a table could not find its own entries again.
    EXPECT_EQ(hasher(block_like_hash()), Hash256Hasher{}(block_like_hash()));
    EXPECT_NE(hasher(block_like_hash()), hasher(other));
}

}  // namespace
}  // namespace talyx::node
