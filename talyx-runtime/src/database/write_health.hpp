#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <rocksdb/listener.h>
#include <rocksdb/status.h>

namespace talyx::runtime::database {

// Whether a database's writes work, and why not. It tells the operator once that writes fail and
// once that they work again: a full disk fails every write until space is freed, and a line per
// write would bury the log.
class WriteHealth {
  public:
    explicit WriteHealth(std::string folder) : folder_(std::move(folder)) {}

    // `stops_writes`: the engine takes no write until it is reopened.
    void failed(const rocksdb::Status& status, bool stops_writes);
    void succeeded();
    // The failure that stopped the engine's writes, if one did.
    std::optional<rocksdb::Status> stopped() const;
    void reopened();

  private:
    const std::string folder_;
    std::atomic<bool> failing_ = false;
    std::atomic<bool> stopped_flag_ = false;
    mutable std::mutex mutex_;
    std::optional<rocksdb::Status> stopped_;
};

// Reports the failures of the engine's own background work (flushes, compactions) too, and keeps
// the engine from clearing a stop by itself: its own recovery goes on writing to a log that has
// failed a write when it had nothing buffered to flush, which the engine does not survive.
std::shared_ptr<rocksdb::EventListener> write_health_listener(std::shared_ptr<WriteHealth> health);

}  // namespace talyx::runtime::database
