#pragma once

// Blocks that arrived before their parent, held until the parent is stored. Bounded by age (one
// hour), count (100), the memory the decoded blocks hold (32 MiB), the oldest evicted to make
// room under either, and per peer (a quarter of the count). A block must carry valid proof of work
// at a target the network allows before it takes any room. Not persisted; no lock of its own: the
// node serialises every call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <talyx/node/fork_error.hpp>
#include <talyx/node/hash256_hasher.hpp>
#include <talyx/node/monotonic_source.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node {

struct OrphanEntry {
    primitives::Block block;
    // Absent for blocks that did not come from a peer.
    std::optional<std::string> peer;
    runtime::MonotonicClock::time_point received_at;
    // The memory the decoded block holds, signatures and proofs included.
    std::uint64_t size_estimate = 0;
};

template <typename T>
using ForkResult = std::expected<T, ForkError>;

class OrphanPool {
  public:
    static constexpr std::chrono::seconds kExpiry{3600};
    static constexpr std::size_t kMaxOrphans = 100;
    static constexpr std::size_t kMaxOrphansPerPeer = kMaxOrphans / 4;
    // A few full blocks: junk at the easiest target stays for the hour, so it must stay small.
    static constexpr std::uint64_t kMaxPoolBytes = 8 * 1024 * 1024;

    // easiest_bits: the compact form of the easiest target any block of the network may carry.
    explicit OrphanPool(std::uint32_t easiest_bits, MonotonicSource clock = runtime::monotonic_now);

    // Pools a block whose parent is not stored, after sweeping expired entries. A block already
    // pooled is left as it is. A refused block changes nothing beyond that sweep.
    ForkResult<void> add(primitives::Block block, std::optional<std::string> peer);

    // The parents the pooled blocks wait for.
    std::vector<primitives::Hash256> parents() const;
    // The pooled children of parent in the order they arrived.
    std::vector<primitives::Hash256> children_of(const primitives::Hash256& parent) const;
    // Removes the entry and hands it over; none when the hash is not pooled.
    std::optional<OrphanEntry> take(const primitives::Hash256& hash);
    void remove(const primitives::Hash256& hash);
    // Removes the entry received first; nothing on an empty pool.
    void evict_oldest();

    bool contains(const primitives::Hash256& hash) const { return orphans_.contains(hash); }
    std::size_t size() const { return orphans_.size(); }
    std::uint64_t total_bytes() const { return total_bytes_; }
    // The pooled blocks whose target is no easier than `bits`: only those could continue a chain
    // that requires `bits` next, the cheap ones cannot.
    std::size_t count_no_easier_than(std::uint32_t bits) const;

  private:
    using HashList = std::vector<primitives::Hash256>;

    ForkResult<void> check_proof_of_work(const primitives::BlockHeader& header,
                                         const primitives::Hash256& hash) const;
    void sweep_expired(runtime::MonotonicClock::time_point now);

    std::unordered_map<primitives::Hash256, OrphanEntry, Hash256Hasher> orphans_;
    std::unordered_map<primitives::Hash256, HashList, Hash256Hasher> by_parent_;
    std::unordered_map<std::string, HashList> by_peer_;
    std::uint64_t total_bytes_ = 0;
    std::uint32_t easiest_bits_;
    MonotonicSource clock_;
};

}  // namespace talyx::node
