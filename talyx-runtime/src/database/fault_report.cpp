/*
 * Logs one error when writes begin to fail and one notice when they work again. The listener and
 * the other callers share one FaultReport, so a fault met in both places passes through the same
 * flag and is told once.
 */
#include "database/fault_report.hpp"

#include <sys/statvfs.h>

#include <talyx/runtime/log.hpp>

namespace talyx::runtime::database {

namespace {

bool read_only(const std::string& folder) {
    struct statvfs stats{};
    // A statvfs that fails counts as not read-only, so write_failed falls back to the message with
    // the engine's own text.
    return ::statvfs(folder.c_str(), &stats) == 0 && (stats.f_flag & ST_RDONLY) != 0;
}

class BackgroundFaultListener final : public rocksdb::EventListener {
  public:
    explicit BackgroundFaultListener(std::shared_ptr<FaultReport> report)
        : report_(std::move(report)) {}

    void OnBackgroundError(rocksdb::BackgroundErrorReason, rocksdb::Status* error) override {
        report_->write_failed(*error);
    }

  private:
    std::shared_ptr<FaultReport> report_;
};

}  // namespace

void FaultReport::write_failed(const rocksdb::Status& status) {
    // The exchange sets and tests the flag in one step: of several threads that fail together, one
    // sees false and logs.
    if (failing_.exchange(true)) {
        return;
    }
    if (status.IsNoSpace()) {
        TALYX_ERROR("talyx_runtime::database",
                    "Cannot write to {}: no space left on the disk. Its writes fail until space "
                    "is freed, then resume; reads go on.",
                    folder_);
    } else if (read_only(folder_)) {
        TALYX_ERROR("talyx_runtime::database",
                    "Cannot write to {}: the file system is read-only. Its writes fail until the "
                    "node is restarted on a writable disk; reads go on.",
                    folder_);
    } else {
        TALYX_ERROR("talyx_runtime::database", "Cannot write to {}: {}. Reads go on.", folder_,
                    status.ToString());
    }
}

void FaultReport::write_succeeded() {
    // One relaxed load on the usual path, where nothing failed.
    if (!failing_.load(std::memory_order_relaxed) || !failing_.exchange(false)) {
        // Also the way out for a thread that saw the flag set but lost the exchange to another,
        // which logs the recovery.
        return;
    }
    TALYX_INFO("talyx_runtime::database", "Writes to {} work again", folder_);
}

std::shared_ptr<rocksdb::EventListener> background_fault_listener(
    std::shared_ptr<FaultReport> report) {
    return std::make_shared<BackgroundFaultListener>(std::move(report));
}

}  // namespace talyx::runtime::database
