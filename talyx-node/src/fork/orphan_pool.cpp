/*
 * Holds blocks by hash, with two indexes listing those hashes by parent and by peer, and a running
 * total of the memory they take. Adding a block sweeps out expired ones, refuses insufficient work
 * or a peer at its limit, then evicts the oldest until the newcomer fits. Removal, eviction and
 * expiry all end in take, which keeps the indexes and the total in step with the main map.
 */
#include <algorithm>
#include <span>

#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/node/orphan_pool.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node {

namespace {

using primitives::Hash256;

// Drops the hash from the list under key, and the key once its list is empty.
template <typename Map, typename Key>
void unlist(Map& lists, const Key& key, const Hash256& hash) {
    auto listed = lists.find(key);
    if (listed == lists.end()) {
        return;
    }
    std::erase(listed->second, hash);
    // parents() reports every key of its map, so a key left with an empty list would name a parent
    // no pooled block refers to.
    if (listed->second.empty()) {
        lists.erase(listed);
    }
}

// What a heap allocation costs beyond the bytes asked for: the allocator's header and rounding.
constexpr std::uint64_t kAllocationOverhead = 16;

template <typename T>
std::uint64_t heap_bytes(const std::vector<T>& items) {
    // Capacity is what the vector has allocated, whatever its size. Ten slots of 8 bytes count as
    // 80 + 16 = 96, while a vector without an allocation counts as 0.
    return items.capacity() == 0 ? 0 : items.capacity() * sizeof(T) + kAllocationOverhead;
}

// The memory the decoded block holds. A block of many tiny transactions decodes to several times
// its encoded length, so its encoded length cannot be what bounds the pool.
std::uint64_t memory_footprint(const primitives::Block& block) {
    std::uint64_t bytes = sizeof(primitives::Block) + heap_bytes(block.transactions);
    for (const auto& tx : block.transactions) {
        bytes +=
            heap_bytes(tx.inputs) + heap_bytes(tx.outputs) + heap_bytes(tx.confidential_outputs);
        for (const auto& input : tx.inputs) {
            bytes += heap_bytes(input.signature.bytes) + heap_bytes(input.pubkey.bytes);
        }
        for (const auto& output : tx.confidential_outputs) {
            bytes += heap_bytes(output.range_proof_bytes);
        }
    }
    return bytes;
}

}  // namespace

OrphanPool::OrphanPool(std::uint32_t easiest_bits, MonotonicSource clock)
    : easiest_bits_(easiest_bits), clock_(std::move(clock)) {}

// A block already held is a success that changes nothing: the first entry keeps its peer and
// arrival time. A block without a peer skips the per-peer limit.
ForkResult<void> OrphanPool::add(primitives::Block block, std::optional<std::string> peer) {
    // Runs first, so expired entries neither count against the limits nor make a returning block
    // look like a duplicate.
    sweep_expired(clock_());
    Hash256 hash = block.hash();
    if (orphans_.contains(hash)) {
        return {};
    }
    TALYX_TRY_VOID(check_proof_of_work(block.header, hash));
    std::uint64_t estimate = memory_footprint(block);

    if (peer) {
        if (auto listed = by_peer_.find(*peer);
            listed != by_peer_.end() && listed->second.size() >= kMaxOrphansPerPeer) {
            // The network service logs a run of these once, with its count.
            TALYX_DEBUG("talyx_node::fork", "ORPHAN_REJECTED reason=peer_limit_exceeded")
                .field("peer_id", *peer)
                .field("count", listed->second.size())
                .field("max", kMaxOrphansPerPeer);
            return std::unexpected(fork_error::TooManyOrphansFromPeer{*peer, listed->second.size(),
                                                                      kMaxOrphansPerPeer});
        }
    }
    // Refused before any eviction: emptying the pool could not make room for it.
    if (estimate > kMaxPoolBytes) {
        return std::unexpected(fork_error::OrphanPoolFull{});
    }
    // One eviction is enough, because the pool grows by one entry at a time and never passes
    // kMaxOrphans.
    if (orphans_.size() >= kMaxOrphans) {
        evict_oldest();
    }
    // May evict several. With a limit of 100, 90 held and 25 arriving, the oldest go until at most
    // 75 remain.
    while (total_bytes_ + estimate > kMaxPoolBytes && !orphans_.empty()) {
        evict_oldest();
    }

    total_bytes_ += estimate;
    // The indexes are filled before the emplace below, which moves both the block and the peer
    // away.
    by_parent_[block.header.prev_block_hash].push_back(hash);
    if (peer) {
        by_peer_[*peer].push_back(hash);
    }
    orphans_.emplace(hash, OrphanEntry{std::move(block), std::move(peer), clock_(), estimate});
    return {};
}

// Both tests are needed: the hash is measured against the target the header itself names, so that
// target must first be shown to be no easier than easiest_bits_.
ForkResult<void> OrphanPool::check_proof_of_work(const primitives::BlockHeader& header,
                                                 const Hash256& hash) const {
    // Targets are big-endian byte arrays, so the array order is the numeric order.
    if (consensus::compact_to_target(header.difficulty_target) >
        consensus::compact_to_target(easiest_bits_)) {
        return std::unexpected(
            fork_error::OrphanTargetTooEasy{header.difficulty_target, easiest_bits_});
    }
    if (!consensus::check_proof_of_work(hash, header.difficulty_target)) {
        return std::unexpected(fork_error::OrphanProofOfWorkInvalid{});
    }
    return {};
}

void OrphanPool::sweep_expired(runtime::MonotonicClock::time_point now) {
    // Hashes are gathered first because remove erases from orphans_, which would invalidate the
    // iterator of a loop over it.
    std::vector<Hash256> expired;
    for (const auto& [hash, entry] : orphans_) {
        // An entry stamped after now counts as new.
        if (entry.received_at <= now && now - entry.received_at >= kExpiry) {
            expired.push_back(hash);
        }
    }
    for (const auto& hash : expired) {
        remove(hash);
    }
}

std::size_t OrphanPool::count_no_easier_than(std::uint32_t bits) const {
    const consensus::Target limit = consensus::compact_to_target(bits);
    // A smaller target is harder to meet, so "no easier" is at or below the limit, equal included.
    return static_cast<std::size_t>(std::ranges::count_if(orphans_, [&](const auto& pooled) {
        return consensus::compact_to_target(pooled.second.block.header.difficulty_target) <= limit;
    }));
}

std::vector<Hash256> OrphanPool::parents() const {
    std::vector<Hash256> parents;
    parents.reserve(by_parent_.size());
    for (const auto& [parent, children] : by_parent_) {
        parents.push_back(parent);
    }
    return parents;
}

std::vector<Hash256> OrphanPool::children_of(const Hash256& parent) const {
    auto listed = by_parent_.find(parent);
    // Returns a copy, so a caller can take the children one by one while walking the list, even
    // though each take shrinks the original.
    return listed == by_parent_.end() ? HashList{} : listed->second;
}

std::optional<OrphanEntry> OrphanPool::take(const Hash256& hash) {
    // Extracting keeps the entry alive outside the map, so its parent and peer can still be read
    // for the indexes before it is moved out.
    auto node = orphans_.extract(hash);
    if (node.empty()) {
        return std::nullopt;
    }
    OrphanEntry& entry = node.mapped();
    // Clamped so that the unsigned total stops at 0 and cannot wrap.
    total_bytes_ -= std::min(entry.size_estimate, total_bytes_);
    unlist(by_parent_, entry.block.header.prev_block_hash, hash);
    if (entry.peer) {
        unlist(by_peer_, *entry.peer, hash);
    }
    return std::move(entry);
}

void OrphanPool::remove(const Hash256& hash) {
    take(hash);
}

void OrphanPool::evict_oldest() {
    auto oldest = std::ranges::min_element(
        orphans_, {}, [](const auto& pooled) { return pooled.second.received_at; });
    if (oldest == orphans_.end()) {
        return;
    }
    Hash256 hash = oldest->first;
    TALYX_DEBUG("talyx_node::fork", "ORPHAN_EVICT_OLDEST: hash={}", hash.short_hex());
    remove(hash);
}

}  // namespace talyx::node
