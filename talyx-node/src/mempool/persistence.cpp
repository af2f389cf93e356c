#include <limits>

#include <talyx/consensus/policy.hpp>
#include <talyx/node/mempool.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/runtime/private_file.hpp>
#include <talyx/runtime/saturating.hpp>

#include "mempool/snapshot.hpp"
#include "mempool/snapshot_file.hpp"

namespace talyx::node {

namespace {

// The most bytes a snapshot of a pool with these limits takes: a transaction's record form adds
// at most one length or varint byte per byte of its canonical form, and each entry adds its
// fee's varint (at most 10 bytes), as the file does its count's.
std::uint64_t largest_snapshot(std::uint64_t max_bytes, std::uint64_t max_count) {
    constexpr std::uint64_t kMaxVarintBytes = 10;
    std::uint64_t records = 0;
    std::uint64_t fees = 0;
    if (__builtin_mul_overflow(max_bytes, 2, &records) ||
        __builtin_mul_overflow(max_count, kMaxVarintBytes, &fees)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return runtime::saturating_add(runtime::saturating_add(records, fees), kMaxVarintBytes);
}

// The file's bytes are gone by the time the entries are offered to the pool.
MempoolResult<std::vector<snapshot::StoredEntry>> read_snapshot(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes) {
    auto bytes = snapshot::read_file(path, max_bytes);
    if (!bytes) {
        return std::unexpected(mempool_error::Persistence{bytes.error().message()});
    }
    auto stored = snapshot::decode(*bytes);
    if (!stored) {
        return std::unexpected(mempool_error::Persistence{stored.error().message()});
    }
    return std::move(*stored);
}

}  // namespace

MempoolResult<void> Mempool::save_to_file(const std::filesystem::path& path) const {
    TimePoint now = clock_();
    std::vector<const MempoolEntry*> young;
    young.reserve(entries_.size());
    for (const auto& [txid, entry] : entries_) {
        if (entry.added > now || now - entry.added < consensus::policy::kPoolExpiry) {
            young.push_back(&entry);
        }
    }
    const std::vector<std::uint8_t> bytes = snapshot::encode(young);
    if (auto written = runtime::write_private_file(
            path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        !written) {
        return std::unexpected(mempool_error::Persistence{written.error().message()});
    }
    TALYX_INFO("talyx_node::mempool", "mempool persisted to disk")
        .field("saved", young.size())
        .field("path", path.string());
    return {};
}

MempoolResult<std::size_t> Mempool::load_from_file(const std::filesystem::path& path,
                                                   const SnapshotValidator& validate) {
    TALYX_TRY(std::vector<snapshot::StoredEntry> stored,
              read_snapshot(path, largest_snapshot(max_bytes_, max_count_)));
    std::size_t loaded = 0;
    std::size_t dropped = 0;
    for (auto& entry : stored) {
        // The chain has moved on since the snapshot: inputs may be spent, nonces used.
        auto fee = validate(entry.tx);
        if (!fee) {
            ++dropped;
            continue;
        }
        if (add_transaction(std::move(entry.tx), *fee)) {
            ++loaded;
        }
    }
    if (dropped > 0) {
        TALYX_WARN("talyx_node::mempool",
                   "mempool snapshot: dropped transactions that no longer validate")
            .field("dropped", dropped);
    }
    TALYX_INFO("talyx_node::mempool", "mempool loaded from disk")
        .field("loaded", loaded)
        .field("path", path.string());
    return loaded;
}

}  // namespace talyx::node
