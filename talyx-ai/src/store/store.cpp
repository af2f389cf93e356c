/*
 * Presents a RocksDB database as named partitions, one column family each, and turns engine
 * statuses into StoreError. Partition operations obtain an access first and hold it while they use
 * the engine or a family handle. Single writes and multi-record batches both become a WriteBatch,
 * pass the test allowance and end in Database::write. Lookups return copies, whereas scan lends
 * its visitor views into the iterator.
 */
#include "store/store.hpp"

#include <atomic>
#include <limits>

#include <fmt/format.h>
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/snapshot.h>
#include <rocksdb/write_batch.h>

#include <talyx/runtime/database/database.hpp>

namespace talyx::ai {

std::string store_error::KeyLength::message() const {
    return fmt::format("key must be 1 to 65535 bytes, got {}", length);
}

}  // namespace talyx::ai

namespace talyx::ai::store {

namespace {

// A Slice only points at its bytes, so the text must stay alive until the engine call has
// returned.
rocksdb::Slice slice(std::string_view text) {
    return {text.data(), text.size()};
}

rocksdb::Slice slice(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> bytes_of(const rocksdb::Slice& value) {
    return {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()};
}

StoreError database_error(const rocksdb::Status& status) {
    return store_error::Database{status.ToString()};
}

// The largest size_t means no limit and is never counted down.
constexpr std::size_t kUnlimitedWrites = std::numeric_limits<std::size_t>::max();
std::atomic<std::size_t> writes_allowed{kUnlimitedWrites};

// Whether a test has used up the writes it allowed; one relaxed load when none is set.
bool write_refused() {
    std::size_t left = writes_allowed.load(std::memory_order_relaxed);
    // A failed exchange reloads left, so the loop tests the new value again and concurrent writers
    // cannot spend the same allowance twice. With an allowance of 2, two writes pass as it goes 2,
    // 1, 0, and the third is refused.
    while (left != kUnlimitedWrites) {
        if (left == 0) {
            return true;
        }
        if (writes_allowed.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return false;
        }
    }
    return false;
}

// One call uses one unit, so a batch commit counts once however many records it holds.
StoreResult<void> check_write_allowed() {
    if (write_refused()) {
        return std::unexpected(store_error::Database{"IO error: write refused by the test"});
    }
    return {};
}

}  // namespace

namespace testing {

// The writes after the first count keep failing until allow_writes is called; a count of 0 refuses
// the very next one.
void refuse_writes_after(std::size_t count) {
    writes_allowed.store(count, std::memory_order_relaxed);
}

void allow_writes() {
    writes_allowed.store(kUnlimitedWrites, std::memory_order_relaxed);
}

}  // namespace testing

// Each family's share of the stores' write-buffer allowance before a flush. These stores take a
// few writes a minute; a model's record may be close to a megabyte, and a larger buffer would
// only hold memory and preallocated log space.
constexpr std::size_t kWriteBufferBytes = 1u << 20;

// Sorted runs a family keeps before merging them; well below the twenty files at which the
// engine slows writers.
constexpr int kRunsBeforeMerge = 12;

struct Database {
    explicit Database(runtime::database::Database opened) : store(std::move(opened)) {}

    runtime::database::Database store;  // families: default first, then the partitions

    // The engine, open while the result lives.
    StoreResult<runtime::database::Database::Access> access() const {
        auto access = store.access();
        if (!access) {
            return std::unexpected(database_error(access.error()));
        }
        return std::move(*access);
    }

    StoreResult<void> write(rocksdb::WriteBatch& batch, runtime::database::Durability durability) {
        rocksdb::Status status = store.write(batch, durability);
        if (!status.ok()) {
            return std::unexpected(database_error(status));
        }
        return {};
    }
};

// Guards both ways of putting a record. Lookups and removals do not call it.
StoreResult<void> check_key(std::string_view key) {
    if (key.empty() || key.size() > kMaxKeyLength) {
        return std::unexpected(store_error::KeyLength{key.size()});
    }
    return {};
}

// A missing key is an empty optional, not an error, so callers can tell it from a failed read.
StoreResult<std::optional<std::vector<std::uint8_t>>> Partition::get(std::string_view key) const {
    TALYX_TRY(auto access, database_->access());
    rocksdb::PinnableSlice value;
    rocksdb::Status status =
        access.engine().Get(rocksdb::ReadOptions(), access.family(family_), slice(key), &value);
    if (status.IsNotFound()) {
        return std::nullopt;
    }
    if (!status.ok()) {
        return std::unexpected(database_error(status));
    }
    // The slice may point into memory pinned by the engine, so the bytes are copied out before
    // value and access go away.
    auto bytes = bytes_of(value);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

StoreResult<bool> Partition::contains(std::string_view key) const {
    TALYX_TRY(auto access, database_->access());
    rocksdb::PinnableSlice ignored;
    rocksdb::Status status =
        access.engine().Get(rocksdb::ReadOptions(), access.family(family_), slice(key), &ignored);
    if (status.IsNotFound()) {
        return false;
    }
    if (!status.ok()) {
        return std::unexpected(database_error(status));
    }
    return true;
}

StoreResult<void> Partition::put(std::string_view key, std::span<const std::uint8_t> value,
                                 Durability durability) const {
    // The key is checked first so that a rejected key does not use up the test's write allowance.
    TALYX_TRY_VOID(check_key(key));
    TALYX_TRY_VOID(check_write_allowed());
    rocksdb::WriteBatch batch;
    {
        // The access is needed only to look up the family and ends with this block. WriteBatch
        // copies the key and value, so the write below does not depend on it.
        TALYX_TRY(auto access, database_->access());
        if (auto status = batch.Put(access.family(family_), slice(key), slice(value));
            !status.ok()) {
            return std::unexpected(database_error(status));
        }
    }
    return database_->write(batch, durability);
}

// Removing an absent key succeeds, since the engine records a deletion without looking the key up.
StoreResult<void> Partition::remove(std::string_view key) const {
    TALYX_TRY_VOID(check_write_allowed());
    rocksdb::WriteBatch batch;
    {
        TALYX_TRY(auto access, database_->access());
        if (auto status = batch.Delete(access.family(family_), slice(key)); !status.ok()) {
            return std::unexpected(database_error(status));
        }
    }
    return database_->write(batch, Durability::handed_to_os);
}

StoreResult<void> Partition::scan(const Visit& visit) const {
    TALYX_TRY(auto access, database_->access());
    // The snapshot fixes what the scan sees, so writes made meanwhile do not appear. It is
    // declared before the iterator and therefore released after it, and the access outlives both.
    rocksdb::ManagedSnapshot snapshot(&access.engine());
    rocksdb::ReadOptions options;
    options.snapshot = snapshot.snapshot();
    std::unique_ptr<rocksdb::Iterator> it(
        access.engine().NewIterator(options, access.family(family_)));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        const rocksdb::Slice key = it->key();
        // Both views point into the iterator and become invalid once it advances, so a visitor
        // must copy what it wants to keep.
        visit(std::string_view(key.data(), key.size()), bytes_of(it->value()));
    }
    // Valid() turns false at the end and also on a read error. Without this test a scan cut short
    // would pass for a complete one.
    if (!it->status().ok()) {
        return std::unexpected(database_error(it->status()));
    }
    return {};
}

// Batch

struct Batch::Operations {
    // Null until the first accepted key; afterwards it keeps the database alive until the batch is
    // gone.
    std::shared_ptr<Database> database;
    rocksdb::WriteBatch batch;
};

Batch::Batch() : operations_(std::make_unique<Operations>()) {}
Batch::~Batch() = default;
Batch::Batch(Batch&&) noexcept = default;
Batch& Batch::operator=(Batch&&) noexcept = default;

StoreResult<void> Batch::put(const Partition& partition, std::string_view key,
                             std::span<const std::uint8_t> value) {
    TALYX_TRY_VOID(check_key(key));
    // There is one database per batch, so the partitions used in it must belong to the same store.
    // The assignment follows the key check, so a refused key leaves an unused batch empty.
    operations_->database = partition.database_;
    TALYX_TRY(auto access, partition.database_->access());
    rocksdb::Status status =
        operations_->batch.Put(access.family(partition.family_), slice(key), slice(value));
    if (!status.ok()) {
        return std::unexpected(database_error(status));
    }
    return {};
}

// A batch without puts succeeds at once and uses no write allowance. Otherwise the engine applies
// all queued records atomically.
StoreResult<void> Batch::commit() {
    if (!operations_->database) {
        return {};
    }
    TALYX_TRY_VOID(check_write_allowed());
    return operations_->database->write(operations_->batch, Durability::handed_to_os);
}

// Store

StoreResult<Store> Store::open(const std::filesystem::path& folder,
                               std::span<const std::string_view> partitions) {
    auto options = runtime::database::family_options(kWriteBufferBytes);
    // With 1 MiB flushes, levelled sizing rewrites most of a level on every compaction (300
    // registrations of 900 kB wrote 5.3 GB); merging a dozen similar-sized runs at a time writes
    // 1 GB and leaves about ten files.
    options.compaction_style = rocksdb::kCompactionStyleUniversal;
    // Under universal compaction this trigger counts sorted runs, not just files in level 0.
    options.level0_file_num_compaction_trigger = kRunsBeforeMerge;
    // RocksDB requires the default family to be opened as well. With it first, three partitions
    // make four families, and the caller's first name sits at index 1.
    std::vector<rocksdb::ColumnFamilyDescriptor> families{
        {rocksdb::kDefaultColumnFamilyName, options}};
    for (std::string_view name : partitions) {
        families.emplace_back(std::string(name), options);
    }
    auto opened = runtime::database::Database::open(folder, families);
    if (!opened) {
        return std::unexpected(database_error(opened.error()));
    }
    return Store(std::make_shared<Database>(std::move(*opened)));
}

}  // namespace talyx::ai::store
