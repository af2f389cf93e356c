#include "storage/batch_operations.hpp"

#include <algorithm>
#include <cstring>

namespace talyx::node {

namespace {

// What the store's batch adds to each operation: its type, the partition and two lengths.
constexpr std::size_t kBatchBytesPerOperation = 16;

}  // namespace

StorageBatch::Operations::Span StorageBatch::Operations::keep(std::span<const std::uint8_t> value) {
    Span kept{bytes.size(), value.size()};
    bytes.insert(bytes.end(), value.begin(), value.end());
    return kept;
}

void StorageBatch::Operations::put(const keys::Key& key, std::span<const std::uint8_t> value) {
    const Span kept_key = keep(key);
    entries_.push_back(Entry{kept_key, keep(value), false});
}

void StorageBatch::Operations::put(const keys::Key& key, Span value) {
    entries_.push_back(Entry{keep(key), value, false});
}

void StorageBatch::Operations::remove(const keys::Key& key) {
    entries_.push_back(Entry{keep(key), {}, true});
}

void StorageBatch::Operations::fill_batch(rocksdb::ColumnFamilyHandle* partition) {
    order_.resize(entries_.size());
    std::size_t wanted = 0;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        order_[i] = i;
        wanted += entries_[i].key.size + entries_[i].value.size + kBatchBytesPerOperation;
    }
    const std::uint8_t* base = bytes.data();
    auto key_of = [&](std::uint32_t i) {
        return std::span(base + entries_[i].key.at, entries_[i].key.size);
    };
    // Byte order, as the store's comparator; equal keys in the order they were written.
    std::ranges::sort(order_, [&](std::uint32_t a, std::uint32_t b) {
        auto left = key_of(a);
        auto right = key_of(b);
        const int compared =
            std::memcmp(left.data(), right.data(), std::min(left.size(), right.size()));
        if (compared != 0) {
            return compared < 0;
        }
        return left.size() != right.size() ? left.size() < right.size() : a < b;
    });

    if (batch.Count() == 0 && batch.Data().capacity() < wanted) {
        // With room for the next block of about the same size to reuse it.
        batch = rocksdb::WriteBatch(wanted + wanted / 4);
    }
    auto slice = [&](Span span) {
        return rocksdb::Slice(reinterpret_cast<const char*>(base + span.at), span.size);
    };
    // Writes to an in-memory batch fail only when it outgrows its configured size limit, and
    // none is set.
    for (std::uint32_t i : order_) {
        const Entry& entry = entries_[i];
        if (entry.remove) {
            (void)batch.Delete(partition, slice(entry.key));
        } else {
            (void)batch.Put(partition, slice(entry.key), slice(entry.value));
        }
    }
    entries_.clear();
    bytes.clear();
}

std::size_t StorageBatch::Operations::capacity() const {
    return bytes.capacity() + batch.Data().capacity() + entries_.capacity() * sizeof(Entry) +
           order_.capacity() * sizeof(std::uint32_t);
}

}  // namespace talyx::node
