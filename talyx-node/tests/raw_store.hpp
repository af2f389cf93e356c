#pragma once

// Direct access to the keys of the chain database's "main" partition, to check stored bytes,
// inject damage and compare whole tables.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rocksdb/db.h>

#include <talyx/runtime/hex.hpp>

namespace talyx::node::testing {

class RawStore {
  public:
    enum class Mode { read_write, read_only };

    // Read-only access may be opened beside a live Storage; read-write access may not.
    explicit RawStore(const std::filesystem::path& path, Mode mode = Mode::read_write) {
        std::vector<rocksdb::ColumnFamilyDescriptor> families{
            {rocksdb::kDefaultColumnFamilyName, {}}, {"main", {}}};
        rocksdb::DBOptions options;
        options.create_if_missing = true;
        options.create_missing_column_families = true;
        rocksdb::DB* db = nullptr;
        rocksdb::Status status =
            mode == Mode::read_only
                ? rocksdb::DB::OpenForReadOnly(options, path.string(), families, &handles_, &db)
                : rocksdb::DB::Open(options, path.string(), families, &handles_, &db);
        EXPECT_TRUE(status.ok()) << status.ToString();
        db_.reset(db);
    }
    ~RawStore() {
        for (auto* handle : handles_) {
            (void)db_->DestroyColumnFamilyHandle(handle);
        }
    }

    std::string get_hex(const std::string& key_hex) {
        std::string value;
        auto key = runtime::from_hex(key_hex).value();
        if (db_->Get({}, handles_[1], slice(key), &value).IsNotFound()) {
            return "absent";
        }
        return hex(value);
    }

    void put_hex(const std::string& key_hex, const std::string& value_hex) {
        auto key = runtime::from_hex(key_hex).value();
        auto value = runtime::from_hex(value_hex).value();
        ASSERT_TRUE(db_->Put({}, handles_[1], slice(key), slice(value)).ok());
    }

    void remove_hex(const std::string& key_hex) {
        auto key = runtime::from_hex(key_hex).value();
        ASSERT_TRUE(db_->Delete({}, handles_[1], slice(key)).ok());
    }

    // Every key of the table with this prefix byte, as hex, with its value.
    std::map<std::string, std::string> table(std::uint8_t prefix) {
        std::map<std::string, std::string> entries;
        std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator({}, handles_[1]));
        char start = static_cast<char>(prefix);
        for (it->Seek(rocksdb::Slice(&start, 1));
             it->Valid() && static_cast<std::uint8_t>(it->key()[0]) == prefix; it->Next()) {
            entries[hex(it->key().ToString())] = hex(it->value().ToString());
        }
        return entries;
    }

  private:
    static rocksdb::Slice slice(const std::vector<std::uint8_t>& bytes) {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
    static std::string hex(const std::string& bytes) {
        return runtime::to_hex(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }

    std::unique_ptr<rocksdb::DB> db_;
    std::vector<rocksdb::ColumnFamilyHandle*> handles_;
};

// Every table a reorganisation must put back; blocks, headers, work and undo records of side
// branches stay and are left out. An undone nonce is stored as 0, which reads as no nonce.
using ChainTables = std::map<int, std::map<std::string, std::string>>;

inline ChainTables chain_tables(const std::filesystem::path& directory) {
    RawStore raw(directory, RawStore::Mode::read_only);
    ChainTables tables;
    for (int prefix : {3, 4, 5, 8, 9, 11}) {
        tables[prefix] = raw.table(static_cast<std::uint8_t>(prefix));
    }
    std::erase_if(tables[5], [](const auto& entry) { return entry.second == "0000000000000000"; });
    return tables;
}

}  // namespace talyx::node::testing
