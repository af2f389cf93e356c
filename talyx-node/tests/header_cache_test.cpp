#include "storage/header_cache.hpp"

#include <gtest/gtest.h>

namespace talyx::node {
namespace {

using primitives::BlockHeader;
using primitives::Hash256;

Hash256 cached_hash(std::uint8_t byte) {
    Hash256 hash;
    hash.bytes.fill(byte);
    return hash;
}

BlockHeader cached_header(std::uint32_t timestamp) {
    BlockHeader header;
    header.timestamp = timestamp;
    return header;
}

// Full, the cache lets its oldest entry go for each new one; an entry cached again keeps its
// place and its first header.
TEST(HeaderCache, KeepsTheLatestEntriesUpToItsCapacity) {
    HeaderCache cache(3);
    for (std::uint8_t i = 1; i <= 3; ++i) {
        cache.insert(cached_hash(i), cached_header(i));
    }
    cache.insert(cached_hash(2), cached_header(20));
    EXPECT_EQ(cache.find(cached_hash(2))->timestamp, 2u);
    cache.insert(cached_hash(4), cached_header(4));
    cache.insert(cached_hash(5), cached_header(5));

    EXPECT_FALSE(cache.find(cached_hash(1)));
    EXPECT_FALSE(cache.find(cached_hash(2)));
    for (std::uint8_t i = 3; i <= 5; ++i) {
        ASSERT_TRUE(cache.find(cached_hash(i))) << int{i};
        EXPECT_EQ(cache.find(cached_hash(i))->timestamp, i);
    }
}

}  // namespace
}  // namespace talyx::node
