#pragma once

// One embedded key-value database (a folder of the storage engine), opened with what every
// database of the process shares: one write-buffer allowance, one block cache, small
// preallocations and the process's event log in place of the engine's own log file. A write that
// fails, for a full or read-only disk, returns its error and leaves the process running: the
// failure is logged once, reads go on, and after a full disk writes resume once space is back.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <span>

#include <rocksdb/db.h>
#include <rocksdb/file_system.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

namespace talyx::runtime::database {

// Below this much free space in its folder a database takes no write: the engine needs room to
// flush its buffers, and a disk that fills up in the middle of a write stops the database until
// it is reopened.
inline constexpr std::uint64_t kFreeSpaceMargin = 8u << 20;

// Options of a column family that may buffer `write_buffer_bytes` in memory before it is flushed,
// within the process's shared allowance, and reads its tables through the shared block cache.
rocksdb::ColumnFamilyOptions family_options(std::size_t write_buffer_bytes,
                                            rocksdb::BlockBasedTableOptions table = {});

enum class Durability {
    // Handed to the operating system before the call returns: a process crash loses nothing.
    handed_to_os,
    // On the disk before the call returns, with every earlier write of the database.
    synced,
};

class Database {
    struct State;

  public:
    // The open engine, for reads; it is not reopened while this lives. Hold it no longer than a
    // read takes: a database recovering from a full disk waits for every one.
    class Access {
      public:
        rocksdb::DB& engine() const { return *engine_; }
        // In the order given to open(). Batches may keep what they were filled with: a family
        // keeps its identity when the database is reopened.
        rocksdb::ColumnFamilyHandle* family(std::size_t index) const;

      private:
        friend class Database;
        Access(std::shared_lock<std::shared_mutex> lock, const State& state);

        std::shared_lock<std::shared_mutex> lock_;
        const State* state_;
        rocksdb::DB* engine_;
    };

    // Opens, creating when absent, the database in `folder` with these column families (the
    // engine's default family first).
    static std::expected<Database, rocksdb::Status> open(
        const std::filesystem::path& folder,
        std::span<const rocksdb::ColumnFamilyDescriptor> families);

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database();

    // Fails only while the database is closed after it could be reopened neither for writing
    // nor for reading.
    std::expected<Access, rocksdb::Status> access() const;

    // Applies the batch atomically. Refused without writing while the folder has less than
    // kFreeSpaceMargin free. After a write failed for want of space, the database takes no write
    // until it has been reopened, which the next write tries every few seconds.
    rocksdb::Status write(rocksdb::WriteBatch& batch,
                          Durability durability = Durability::handed_to_os);

  private:
    explicit Database(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

namespace testing {

// Databases opened from now on read and write through `file_system`, or through the real one
// again when it is null: the seam for tests of full, failing and crashing disks.
void use_file_system(std::shared_ptr<rocksdb::FileSystem> file_system);

}  // namespace testing

}  // namespace talyx::runtime::database
