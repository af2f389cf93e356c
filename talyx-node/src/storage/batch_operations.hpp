#pragma once

// A batch's writes, held until commit and then handed to the store in key order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <rocksdb/write_batch.h>

#include <talyx/node/storage.hpp>

#include "storage/keys.hpp"

namespace talyx::node {

// The store's memtable is told to search for each key's place from where the last key of the same
// table went (see Storage::open). Handed a block's thousands of scattered keys in key order, it
// then takes a few steps per key instead of a search from the top. Operations on one key keep
// their order.
struct StorageBatch::Operations {
    // Where a key or value lies in `bytes`.
    struct Span {
        std::size_t at = 0;
        std::size_t size = 0;
    };

    // The operations' keys and values, and records the batch writes here in place.
    std::vector<std::uint8_t> bytes;
    // Filled at commit; its memory, like the rest, is reused by the next batch.
    rocksdb::WriteBatch batch;

    void put(const keys::Key& key, std::span<const std::uint8_t> value);
    // For a value already written to `bytes`.
    void put(const keys::Key& key, Span value);
    void remove(const keys::Key& key);

    // Fills `batch` with the operations on the partition in key order and forgets them.
    void fill_batch(rocksdb::ColumnFamilyHandle* partition);
    // The memory kept for the next batch.
    std::size_t capacity() const;

  private:
    struct Entry {
        Span key;
        Span value;
        bool remove = false;
    };

    Span keep(std::span<const std::uint8_t> bytes);

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> order_;
};

}  // namespace talyx::node
