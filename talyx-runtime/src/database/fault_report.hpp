#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <rocksdb/listener.h>
#include <rocksdb/status.h>

namespace talyx::runtime::database {

// Tells the operator once that a database's writes fail, and why, and once that they work again:
// a full disk fails every write until space is freed, and a line per write would bury the log.
class FaultReport {
  public:
    explicit FaultReport(std::string folder) : folder_(std::move(folder)) {}

    void write_failed(const rocksdb::Status& status);
    void write_succeeded();

  private:
    const std::string folder_;
    std::atomic<bool> failing_ = false;
};

// Reports the failures of the engine's own background writes (flushes, compactions) too.
std::shared_ptr<rocksdb::EventListener> background_fault_listener(
    std::shared_ptr<FaultReport> report);

}  // namespace talyx::runtime::database
