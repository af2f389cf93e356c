#pragma once

#include <cstddef>

#include <talyx/primitives/hash256.hpp>

namespace talyx::node {

// Buckets for the in-memory tables keyed by txids and block hashes. Those hashes arrive from
// peers, who could grind many that share a bucket under a fixed function; mixing in a key drawn
// once per process denies them that.
struct Hash256Hasher {
    std::size_t operator()(const primitives::Hash256& hash) const noexcept;
};

}  // namespace talyx::node
