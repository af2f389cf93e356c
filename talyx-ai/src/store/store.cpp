#include "store/store.hpp"

#include <fmt/format.h>
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/snapshot.h>
#include <rocksdb/write_batch.h>

namespace talyx::ai {

std::string store_error::KeyLength::message() const {
    return fmt::format("key must be 1 to 65535 bytes, got {}", length);
}

}  // namespace talyx::ai

namespace talyx::ai::store {

namespace {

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

}  // namespace

struct Database {
    std::unique_ptr<rocksdb::DB> db;
    std::vector<rocksdb::ColumnFamilyHandle*> handles;  // default first, then the partitions

    rocksdb::ColumnFamilyHandle* partition(std::size_t index) const { return handles[index + 1]; }

    ~Database() {
        for (auto* handle : handles) {
            (void)db->DestroyColumnFamilyHandle(handle);
        }
    }
};

StoreResult<void> check_key(std::string_view key) {
    if (key.empty() || key.size() > kMaxKeyLength) {
        return std::unexpected(store_error::KeyLength{key.size()});
    }
    return {};
}

StoreResult<std::optional<std::vector<std::uint8_t>>> Partition::get(std::string_view key) const {
    rocksdb::PinnableSlice value;
    rocksdb::Status status = database_->db->Get(rocksdb::ReadOptions(),
                                                database_->partition(index_), slice(key), &value);
    if (status.IsNotFound()) {
        return std::nullopt;
    }
    if (!status.ok()) {
        return std::unexpected(database_error(status));
    }
    auto bytes = bytes_of(value);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

StoreResult<bool> Partition::contains(std::string_view key) const {
    rocksdb::PinnableSlice ignored;
    rocksdb::Status status = database_->db->Get(rocksdb::ReadOptions(),
                                                database_->partition(index_), slice(key), &ignored);
    if (status.IsNotFound()) {
        return false;
    }
    if (!status.ok()) {
        return std::unexpected(database_error(status));
    }
    return true;
}

StoreResult<void> Partition::put(std::string_view key, std::span<const std::uint8_t> value) const {
    TALYX_TRY_VOID(check_key(key));
    rocksdb::Status status = database_->db->Put(
        rocksdb::WriteOptions(), database_->partition(index_), slice(key), slice(value));
    if (!status.ok()) {
        return std::unexpected(database_error(status));
    }
    return {};
}

StoreResult<void> Partition::scan(const Visit& visit) const {
    rocksdb::ManagedSnapshot snapshot(database_->db.get());
    rocksdb::ReadOptions options;
    options.snapshot = snapshot.snapshot();
    std::unique_ptr<rocksdb::Iterator> it(
        database_->db->NewIterator(options, database_->partition(index_)));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        const rocksdb::Slice key = it->key();
        visit(std::string_view(key.data(), key.size()), bytes_of(it->value()));
    }
    if (!it->status().ok()) {
        return std::unexpected(database_error(it->status()));
    }
    return {};
}

// Batch

struct Batch::Operations {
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
    operations_->database = partition.database_;
    rocksdb::Status status = operations_->batch.Put(
        partition.database_->partition(partition.index_), slice(key), slice(value));
    if (!status.ok()) {
        return std::unexpected(database_error(status));
    }
    return {};
}

StoreResult<void> Batch::commit() {
    if (!operations_->database) {
        return {};
    }
    rocksdb::Status status =
        operations_->database->db->Write(rocksdb::WriteOptions(), &operations_->batch);
    if (!status.ok()) {
        return std::unexpected(database_error(status));
    }
    return {};
}

// Store

StoreResult<Store> Store::open(const std::filesystem::path& folder,
                               std::span<const std::string_view> partitions) {
    rocksdb::DBOptions options;
    options.create_if_missing = true;
    options.create_missing_column_families = true;
    std::vector<rocksdb::ColumnFamilyDescriptor> families{
        {rocksdb::kDefaultColumnFamilyName, rocksdb::ColumnFamilyOptions()}};
    for (std::string_view name : partitions) {
        families.emplace_back(std::string(name), rocksdb::ColumnFamilyOptions());
    }
    auto database = std::make_shared<Database>();
    rocksdb::DB* db = nullptr;
    rocksdb::Status status =
        rocksdb::DB::Open(options, folder.string(), families, &database->handles, &db);
    if (!status.ok()) {
        return std::unexpected(database_error(status));
    }
    database->db.reset(db);
    return Store(std::move(database));
}

}  // namespace talyx::ai::store
