#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <talyx/primitives/hash256.hpp>

namespace talyx::node {

// Buckets for the in-memory tables keyed by txids and block hashes. Those hashes arrive from
// peers, who could grind many that share a bucket under a fixed function; mixing in a key drawn
// once per process denies them that. Every byte counts: the leading bytes of a block hash are
// the proof-of-work zeros.
struct Hash256Hasher {
    // One 64-bit key per 8-byte word of the hash.
    using Key = std::array<std::uint64_t, 4>;

    std::size_t operator()(const primitives::Hash256& hash) const noexcept;

    // The same mix under a given key. Two hashes that differ within one 8-byte word never share
    // a value.
    static std::size_t keyed(const primitives::Hash256& hash, const Key& key) noexcept;
};

}  // namespace talyx::node
