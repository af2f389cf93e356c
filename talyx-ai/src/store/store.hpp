#pragma once

// One embedded store per folder, one partition per named column family. Each single read and
// write is atomic; a batch writes several keys, over partitions of one store, all or none.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <talyx/ai/store_error.hpp>
#include <talyx/runtime/database/database.hpp>

namespace talyx::ai::store {

template <typename T>
using StoreResult = std::expected<T, StoreError>;

using runtime::database::Durability;

inline constexpr std::size_t kMaxKeyLength = 65535;

// Refuses an empty key or one longer than the store takes.
StoreResult<void> check_key(std::string_view key);

struct Database;

// A shared handle to one partition of an open store; the store stays open while any handle does.
class Partition {
  public:
    using Visit = std::function<void(std::string_view key, std::span<const std::uint8_t> value)>;

    StoreResult<std::optional<std::vector<std::uint8_t>>> get(std::string_view key) const;
    StoreResult<bool> contains(std::string_view key) const;
    // Replaces any earlier value. A synced insert is on the disk with every earlier write of the
    // store when it returns.
    StoreResult<void> put(std::string_view key, std::span<const std::uint8_t> value,
                          Durability durability = Durability::handed_to_os) const;
    // Whether both are partitions of one store, which writes them through one log.
    bool same_store(const Partition& other) const { return database_ == other.database_; }
    // Removing an absent key is no error.
    StoreResult<void> remove(std::string_view key) const;
    // Every entry in ascending byte order of its key, as of one snapshot taken at the start.
    StoreResult<void> scan(const Visit& visit) const;

  private:
    friend class Store;
    friend class Batch;
    Partition(std::shared_ptr<Database> database, std::size_t family)
        : database_(std::move(database)), family_(family) {}

    std::shared_ptr<Database> database_;
    std::size_t family_;  // 0 is the store's unnamed family, then the named partitions
};

// Inserts into partitions of one store, committed in one atomic write.
class Batch {
  public:
    Batch();
    ~Batch();
    Batch(Batch&&) noexcept;
    Batch& operator=(Batch&&) noexcept;

    StoreResult<void> put(const Partition& partition, std::string_view key,
                          std::span<const std::uint8_t> value);
    // Writes every insert or none. All partitions must belong to the same store.
    StoreResult<void> commit();

  private:
    struct Operations;
    std::unique_ptr<Operations> operations_;
};

class Store {
  public:
    // Opens (creating when absent) the store in folder with the named partitions, in order.
    static StoreResult<Store> open(const std::filesystem::path& folder,
                                   std::span<const std::string_view> partitions);

    // The partition at this position of the list given to open().
    Partition partition(std::size_t index) const { return Partition(database_, index + 1); }
    // The family every store has besides its named partitions.
    Partition unnamed() const { return Partition(database_, 0); }

  private:
    explicit Store(std::shared_ptr<Database> database) : database_(std::move(database)) {}
    std::shared_ptr<Database> database_;
};

namespace testing {

// Lets the next `count` inserts and removals of every store in the process succeed and refuses
// the ones after with a database error, until writes are allowed again: the cut of a crash
// part-way through an operation.
void refuse_writes_after(std::size_t count);
void allow_writes();

}  // namespace testing

}  // namespace talyx::ai::store
